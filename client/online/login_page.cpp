/*
 * Builds the browser's sign-in page and writes HTTP answers to a socket. The page is a fixed HTML
 * text whose two placeholders are filled with the Firebase configuration and the state. Its script
 * signs in through a Google pop-up and posts the ID token as the body of a request to /token, with
 * that state in the query. Answers are sent in full where the socket allows, and closing the
 * socket is left to the caller.
 */
#include <cerrno>
#include <optional>
#include <string>

#include <sys/socket.h>

#include <fmt/format.h>

#include "client/online/login.hpp"
#include "client/online/login_firebase_config.hpp"  // generated from TARVEX_FIREBASE_CONFIG

namespace tarvex::login {
namespace {

// Both placeholders stand inside JavaScript and are replaced as plain text. __FIREBASE_CONFIG__ is
// a bare function argument, so its replacement must be a complete object expression, while
// __STATE__ sits inside a quoted URL.
constexpr std::string_view kPage = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sign in to Tarvex</title>
<style>
  body { margin: 0; min-height: 100vh; display: grid; place-items: center;
         background: #0f1115; color: #e8e8ea; font: 16px system-ui, sans-serif; }
  main { text-align: center; padding: 24px; }
  h1 { font-size: 40px; margin: 0 0 8px; letter-spacing: 1px; }
  h1 span { color: #f7852a; }
  p { color: #a9abb3; }
  button { margin-top: 16px; padding: 14px 28px; font-size: 17px; border: none;
           border-radius: 8px; background: #f7852a; color: #111; font-weight: 600;
           cursor: pointer; }
  button:disabled { opacity: 0.5; cursor: default; }
</style>
</head>
<body>
<main>
  <h1>TAR<span>VEX</span></h1>
  <p id="status">Sign in with your Google account to play.</p>
  <button id="go">Sign in with Google</button>
</main>
<script type="module">
  import { initializeApp } from "https://www.gstatic.com/firebasejs/10.12.2/firebase-app.js";
  import { getAuth, GoogleAuthProvider, signInWithPopup }
    from "https://www.gstatic.com/firebasejs/10.12.2/firebase-auth.js";

  const app = initializeApp(__FIREBASE_CONFIG__);
  const auth = getAuth(app);
  const button = document.getElementById("go");
  const status = document.getElementById("status");

  button.addEventListener("click", async () => {
    button.disabled = true;
    status.textContent = "Waiting for Google...";
    try {
      const result = await signInWithPopup(auth, new GoogleAuthProvider());
      const token = await result.user.getIdToken();
      const answer = await fetch("/token?state=__STATE__", { method: "POST", body: token });
      if (!answer.ok) throw new Error("the game did not accept the sign-in");
      status.textContent = "Signed in. You can close this tab and go back to the game.";
      button.style.display = "none";
    } catch (err) {
      status.textContent = "Sign-in did not finish: " + (err && err.message ? err.message : err);
      button.disabled = false;
    }
  });
</script>
</body>
</html>
)page";

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // The search resumes behind the inserted text, so a replacement that itself contains the
  // placeholder is not expanded again. The placeholder must not be empty, as an empty text is
  // found at every position.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string page(std::string_view state, std::optional<std::string_view> firebase_config) {
  std::string text(kPage);
  // The built-in configuration is used only when none is passed; an empty one still counts as
  // passed.
  replace_all(text, "__FIREBASE_CONFIG__", firebase_config.value_or(kFirebaseConfig));
  replace_all(text, "__STATE__", state);
  return text;
}

void respond(int socket, std::string_view status, std::string_view content_type,
             std::string_view body) {
  std::string message = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n",
      status, content_type, body.size());
  message += body;
#ifdef MSG_NOSIGNAL
  constexpr int kFlags = MSG_NOSIGNAL;  // a browser that went away must not kill the game
#else
  constexpr int kFlags = 0;  // macOS: the socket carries SO_NOSIGPIPE instead
#endif
  std::string_view rest = message;
  // One send may take only part of the message: if 600 of 1000 bytes go out, the next round starts
  // at byte 600. An interrupted call is retried, and any other failure drops the rest without
  // telling the caller.
  while (!rest.empty()) {
    const ssize_t sent = ::send(socket, rest.data(), rest.size(), kFlags);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace tarvex::login
