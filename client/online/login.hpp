// Browser sign-in: a tiny HTTP server on the loopback addresses that hands the browser the
// sign-in page and receives the Google ID token the page posts back. Every request that shows
// the page or delivers a token must carry the random `state` of this run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"

namespace tarvex {

class LoginServer {
 public:
  // Listens on 127.0.0.1 (a port the system picks) and, when it can, on ::1 with the same port.
  // The page is given `firebase_config` (JSON text safe inside a script) when there is one,
  // else the build's own. The error is the system's text.
  static std::expected<LoginServer, std::string> start(
      std::optional<std::string> firebase_config = std::nullopt);

  LoginServer(LoginServer&&) noexcept;
  LoginServer& operator=(LoginServer&&) noexcept;
  // Stops the server: every serving thread is woken and has ended when this returns, even one
  // in the middle of a slow request.
  ~LoginServer();

  // "http://localhost:{port}/?state={state}", the address to open in the browser.
  std::string address() const;

  Receiver<std::string> tokens;  // ID tokens posted by the page, in arrival order
  std::string state;             // 32 lowercase hex digits: a random UUID v4 without hyphens
  std::uint16_t port = 0;

 private:
  struct Running;
  LoginServer(Receiver<std::string> rx, std::string state_value, std::uint16_t bound_port,
              std::unique_ptr<Running> running);

  std::unique_ptr<Running> running_;
};

namespace login {

// Connections served at once on each listener; further ones are closed as they come. Browsers
// open a handful of speculative connections per address, so this leaves ample room.
inline constexpr std::size_t kMaxConnections = 16;

// Reads one request from an accepted socket, answers it and closes the socket, as each serving
// thread does with a connection (under the same deadline, without the stop signal). A token
// that arrives is sent on `tokens`.
void serve_connection(int socket, std::string_view state, Sender<std::string>& tokens);

// The sign-in page with `state` and the Firebase configuration filled in: the one given, else
// the deployment's.
std::string page(std::string_view state,
                 std::optional<std::string_view> firebase_config = std::nullopt);

// Writes one complete "Connection: close" HTTP/1.1 response on the socket; write errors are
// ignored (the browser may have gone).
void respond(int socket, std::string_view status, std::string_view content_type,
             std::string_view body);

}  // namespace login
}  // namespace tarvex
