// Taking WebSocket addresses apart and following redirects; no networking here.
#include "client/online/game_connection.hpp"

#include <fmt/format.h>

namespace tarvex::online {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits what follows the "//" of a URL. For example, "[::1]:8080/a?b#c" gives host "::1",
// host_text "[::1]", port "8080" and target "/a?b"; the fragment is cut because it is never sent
// to a server.
std::expected<WsUrl, std::string> parse_authority(bool secure, std::string_view rest) {
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (const auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  // Only the authority is searched, so an "@" in the path or query is accepted.
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected("credentials in the URL are not supported");
  }
  WsUrl url;
  url.secure = secure;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("unterminated IPv6 address");
    url.host = std::string(authority.substr(1, close - 1));
    url.host_text = std::string(authority.substr(0, close + 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected("bad text after the IPv6 address");
      port = after.substr(1);
    }
  } else {
    // The first colon ends the host, so an IPv6 address without brackets, such as "::1", leaves
    // the host empty and is refused below.
    const auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    url.host_text = url.host;
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) return std::unexpected("the URL has no host");
  // A bare colon, as in "host:", also gets the default port.
  if (port.empty()) {
    url.port = secure ? "443" : "80";
  } else {
    unsigned value = 0;
    for (char c : port) {
      // At most five digits keeps the value at 99999 or less, so it cannot overflow before the
      // range check.
      if (c < '0' || c > '9' || port.size() > 5) return std::unexpected("invalid port");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::unexpected("invalid port");
    // Written back from the number, so "0443" becomes "443" and host_header recognises it as the
    // default port.
    url.port = std::to_string(value);
  }
  // The request target must start with a slash: an empty tail becomes "/" and "?x=1" becomes
  // "/?x=1".
  url.target = tail.empty() || tail[0] != '/' ? "/" + std::string(tail) : std::string(tail);
  return url;
}

}  // namespace

std::expected<WsUrl, std::string> parse_ws_url(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) {
    return std::unexpected(fmt::format("not a WebSocket URL: {}", url));
  }
  const std::string scheme = lower(url.substr(0, sep));
  if (scheme != "ws" && scheme != "wss") {
    return std::unexpected(fmt::format("unsupported URL scheme: {}", url.substr(0, sep)));
  }
  return parse_authority(scheme == "wss", url.substr(sep + 3));
}

std::expected<WsUrl, std::string> resolve_redirect(const WsUrl& from, std::string_view location) {
  // Tested before the search for "://", which could also match inside the query of a
  // scheme-relative address.
  if (location.starts_with("//")) {
    return parse_authority(from.secure, location.substr(2));
  }
  if (const auto sep = location.find("://"); sep != std::string_view::npos) {
    const std::string scheme = lower(location.substr(0, sep));
    // A step from wss down to ws is resolved here like any other; connect is what refuses it.
    if (scheme == "http" || scheme == "ws") return parse_authority(false, location.substr(sep + 3));
    if (scheme == "https" || scheme == "wss")
      return parse_authority(true, location.substr(sep + 3));
    return std::unexpected(fmt::format("unsupported redirect: {}", location));
  }
  if (location.empty()) return std::unexpected("empty redirect location");
  // The copy keeps the scheme, host and port of the current address; only the target changes
  // below.
  WsUrl next = from;
  std::string_view path = location;
  if (const auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  if (path.starts_with('/')) {
    next.target = std::string(path);
  } else {
    // Relative to the folder of the current path, as browsers resolve it.
    std::string_view base = from.target;
    // The query goes first, so that a slash inside it is not taken for the end of the folder:
    // "/a/b?x=/y" with location "c" gives "/a/c".
    base = base.substr(0, base.find('?'));
    next.target = std::string(base.substr(0, base.rfind('/') + 1)) + std::string(path);
  }
  return next;
}

std::string websocket_url(std::string_view server) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  std::string url;
  if (server.starts_with("https://")) {
    url = "wss://" + std::string(server.substr(8));
  } else if (server.starts_with("http://")) {
    url = "ws://" + std::string(server.substr(7));
  } else {
    // Text with neither prefix passes through unchanged, and parse_ws_url later decides whether
    // its scheme is accepted.
    url = std::string(server);
  }
  return url + "/api/ws";
}

}  // namespace tarvex::online
