#include "server/app/options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/net/port.hpp"
#include "server/cluster/redis.hpp"
#include "server/cluster/relay.hpp"

namespace tarvex::server::app {
namespace {

template <class T>
std::optional<T> whole_number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::expected<net::Address, std::string> parse_address(std::string_view option,
                                                       std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(fmt::format("{} wants HOST:PORT", option));
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const auto port = whole_number<std::uint16_t>(text.substr(colon + 1));
  if (host.empty() || !port) {
    return std::unexpected(fmt::format("{}: bad address {}", option, text));
  }
  return net::Address{std::string(host), *port};
}

// Only a pipe or a socket reads end-of-file when its writer goes; anything else would stop the
// server at once or never.
std::expected<int, std::string> parse_parent_pipe(std::string_view text) {
  const auto fd = whole_number<int>(text);
  if (!fd || *fd < 0) {
    return std::unexpected(fmt::format("--parent-pipe: not a file descriptor number: {}", text));
  }
  const int flags = ::fcntl(*fd, F_GETFL);
  struct stat info {};
  if (flags < 0 || ::fstat(*fd, &info) != 0) {
    return std::unexpected(fmt::format("--parent-pipe: {} is not an open file descriptor", *fd));
  }
  if ((flags & O_ACCMODE) == O_WRONLY || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
    return std::unexpected(fmt::format("--parent-pipe: {} is not the reading end of a pipe", *fd));
  }
  return *fd;
}

}  // namespace

std::string_view usage() {
  static const std::string text = fmt::format(R"(usage: tarvex-server [options]
       tarvex-server session NAME [--data DIR | --database URL]

Serves the Tarvex account API and game server on one port.

options:
  --listen HOST:PORT       address to listen on (default 127.0.0.1:{}; port 0 picks one)
  --data DIR               data folder (default $XDG_DATA_HOME/tarvex-server)
  --database URL           keep the accounts in PostgreSQL (postgresql://...) instead
  --cluster URL            play as one node of a cluster: its Redis (redis://HOST:PORT or
                           unix:///path/to/socket); needs --database
  --node NAME              this node's name in the cluster (default: its listen address)
  --firebase-project ID    Firebase project whose Google sign-ins are accepted
  --firebase-web-config FILE
                           the Firebase web configuration (JSON) clients sign in to Google
                           with; it names the project too
  --guest-sign-in          let players in as guests, without any account
  --google-keys URL        where Google's token signing keys are fetched (https; http only
                           for loopback addresses)
  --tls-cert FILE          PEM certificate chain; with --tls-key serves https and wss
  --tls-key FILE           PEM private key
  --max-connections N      connections open at once (default: the open-file limit less 64)
  --metrics-listen HOST:PORT
                           serve /metrics there only (otherwise only to loopback peers on
                           the main port)
  --match-seconds N        length of a match in seconds (default 300)
  --map NAME               built-in map the matches are played on (default hangar)
  --bots                   bots play every seat of a room that no human holds
  --bot-skill SKILL        easy, normal or hard (default normal)
  --parent-pipe FD         stop, as for SIGTERM, once the pipe read on FD reaches its end:
                           the program that started the server holds its writing end
  --newest-protocol N      4 or 5 (default 5): the newest match protocol spoken; 4 rolls the
                           clients back to version 4
  --rejoin-seconds N       how long a dropped player's seat waits for them (default 60)
  --quick-play-size N      team size of the rooms quick play makes, 2 to 4 (default 4)
  --quick-play-wait N      seconds a quick-play room with bots waits for more players after
                           its first (default 10)
  --no-compression         do not offer WebSocket compression (permessage-deflate) to
                           game connections
  --help                   show this text
  --version                show the version

session NAME: creates the account NAME when there is none and prints a new session token for it.
)",
                                              tarvex::net::kDefaultPort);
  return text;
}

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options options;
  std::size_t i = 0;
  if (!args.empty() && args[0] == "session") {
    if (args.size() < 2 || args[1].starts_with("--")) {
      return std::unexpected("session wants a user name");
    }
    options.command = Options::Command::Session;
    options.session_name = std::string(args[1]);
    i = 2;
  }
  std::optional<std::filesystem::path> cert, key;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.command = Options::Command::Help;
      return options;
    }
    if (arg == "--version") {
      options.command = Options::Command::Version;
      return options;
    }
    const bool serve_only = options.command != Options::Command::Session;
    if (serve_only && arg == "--bots") {
      options.bots.bots = rooms::Bots::On;
      continue;
    }
    if (serve_only && arg == "--no-compression") {
      options.compression = rooms::Compression::Off;
      continue;
    }
    if (serve_only && arg == "--guest-sign-in") {
      options.guest_sign_in = true;
      continue;
    }
    const bool known =
        arg == "--data" || arg == "--database" ||
        (serve_only &&
         (arg == "--listen" || arg == "--firebase-project" || arg == "--firebase-web-config" ||
          arg == "--google-keys" || arg == "--tls-cert" || arg == "--tls-key" ||
          arg == "--match-seconds" || arg == "--map" || arg == "--max-connections" ||
          arg == "--metrics-listen" || arg == "--bot-skill" || arg == "--cluster" ||
          arg == "--node" || arg == "--parent-pipe" || arg == "--newest-protocol" ||
          arg == "--rejoin-seconds" || arg == "--quick-play-size" || arg == "--quick-play-wait"));
    if (!known) return std::unexpected(fmt::format("unknown option {}", arg));
    if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} wants a value", arg));
    const std::string_view value = args[++i];
    if (value.empty()) return std::unexpected(fmt::format("{} wants a value", arg));
    if (arg == "--data") {
      options.data = std::filesystem::path(value);
    } else if (arg == "--database") {
      if (!value.starts_with("postgresql://") && !value.starts_with("postgres://")) {
        return std::unexpected("--database wants a postgresql:// URL");
      }
      options.database = std::string(value);
    } else if (arg == "--cluster") {
      if (const auto address = cluster::redis::parse_url(value); !address) {
        return std::unexpected(fmt::format("--cluster: {}", address.error()));
      }
      options.cluster = std::string(value);
    } else if (arg == "--node") {
      if (!cluster::relay::token_ok(value)) {
        return std::unexpected("--node: a name is 1 to 64 letters, digits and . _ : - [ ]");
      }
      options.node = std::string(value);
    } else if (arg == "--listen") {
      const auto address = parse_address(arg, value);
      if (!address) return std::unexpected(address.error());
      options.listen.host = address->host;
      options.listen.port = address->port;
    } else if (arg == "--metrics-listen") {
      const auto address = parse_address(arg, value);
      if (!address) return std::unexpected(address.error());
      options.listen.metrics = *address;
    } else if (arg == "--max-connections") {
      const auto n = whole_number<std::size_t>(value);
      if (!n || *n < 1) {
        return std::unexpected(fmt::format("--max-connections: not a positive number: {}", value));
      }
      options.listen.max_connections = *n;
    } else if (arg == "--firebase-project") {
      options.firebase_project = std::string(value);
    } else if (arg == "--firebase-web-config") {
      options.firebase_web_config = std::filesystem::path(value);
    } else if (arg == "--google-keys") {
      options.google_keys = std::string(value);
    } else if (arg == "--tls-cert") {
      cert = std::filesystem::path(value);
    } else if (arg == "--tls-key") {
      key = std::filesystem::path(value);
    } else if (arg == "--match-seconds") {
      const auto n = whole_number<std::uint32_t>(value);
      if (!n || *n < 1 || *n > 24 * 3600) {
        return std::unexpected(fmt::format("--match-seconds: not a number of seconds: {}", value));
      }
      options.match_seconds = *n;
    } else if (arg == "--map") {
      options.map = std::string(value);
    } else if (arg == "--rejoin-seconds" || arg == "--quick-play-wait") {
      const auto n = whole_number<std::uint32_t>(value);
      if (!n || *n > 3600) {
        return std::unexpected(fmt::format("{}: not a number of seconds: {}", arg, value));
      }
      (arg == "--rejoin-seconds" ? options.rejoin_seconds : options.quick_play_wait) = *n;
    } else if (arg == "--quick-play-size") {
      const auto n = whole_number<std::uint32_t>(value);
      if (!n || *n < 2 || *n > versus::kMostPerTeam) {
        return std::unexpected(fmt::format("--quick-play-size wants 2 to 4, not {}", value));
      }
      options.quick_play_size = *n;
    } else if (arg == "--newest-protocol") {
      const auto n = whole_number<std::uint32_t>(value);
      const auto version = n ? tarvex::net::known_version(*n) : std::nullopt;
      if (!version) {
        return std::unexpected(fmt::format("--newest-protocol wants 4 or 5, not {}", value));
      }
      options.newest_protocol = *version;
    } else if (arg == "--bot-skill") {
      const auto skill = bot::skill_named(value);
      if (!skill) {
        return std::unexpected(
            fmt::format("--bot-skill wants easy, normal or hard, not {}", value));
      }
      options.bots.skill = *skill;
    } else if (arg == "--parent-pipe") {
      const auto fd = parse_parent_pipe(value);
      if (!fd) return std::unexpected(fd.error());
      options.parent_pipe = *fd;
    }
  }
  if (cert.has_value() != key.has_value()) {
    return std::unexpected("--tls-cert and --tls-key go together");
  }
  if (cert) options.listen.tls = net::TlsFiles{*cert, *key};
  if (!options.node.empty() && options.cluster.empty()) {
    return std::unexpected("--node names a node of a cluster: give --cluster too");
  }
  // Nodes with files of their own would each know other players.
  if (!options.cluster.empty() && options.database.empty()) {
    return std::unexpected("--cluster needs --database: the nodes share their accounts");
  }
  return options;
}

std::optional<std::filesystem::path> default_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / "tarvex-server";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local/share/tarvex-server";
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> prepare_data_dir(
    const std::optional<std::filesystem::path>& chosen) {
  const auto dir = chosen ? chosen : default_data_dir();
  if (!dir) return std::unexpected("no data folder: give --data, or set HOME");
  std::error_code ec;
  if (std::filesystem::create_directories(*dir, ec); ec) {
    return std::unexpected(
        fmt::format("cannot use the data folder {}: {}", dir->string(), ec.message()));
  }
  if (!chosen) {
    std::filesystem::permissions(*dir, std::filesystem::perms::owner_all, ec);
  }
  if (!std::filesystem::is_directory(*dir) || ::access(dir->c_str(), W_OK | X_OK) != 0) {
    return std::unexpected(
        fmt::format("cannot use the data folder {}: not a writable folder", dir->string()));
  }
  return *dir;
}

}  // namespace tarvex::server::app
