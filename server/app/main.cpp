// tarvex-server: the account API and the game server on one port, over SQLite or PostgreSQL.
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/content/builtin.hpp"
#include "core/user_name.hpp"
#include "server/accounts/accounts.hpp"
#include "server/accounts/sign_in_offer.hpp"
#include "server/app/options.hpp"
#include "server/net/http_server.hpp"
#include "server/store/store.hpp"

#ifndef TARVEX_VERSION
#error "TARVEX_VERSION must be set by the build"
#endif

namespace tarvex::server::app {
namespace {

int fail(std::string_view why) {
  fmt::print(stderr, "tarvex-server: {}\n", why);
  return 1;
}

std::expected<std::unique_ptr<store::Store>, std::string> open_chosen_store(
    const Options& options) {
  if (!options.database.empty()) {
    auto store = store::open_store(store::PostgresUrl{options.database});
    if (!store) return std::unexpected("cannot open the PostgreSQL database: " + store.error());
    return store;
  }
  const auto dir = prepare_data_dir(options.data);
  if (!dir) return std::unexpected(dir.error());
  auto store = store::open_store(store::SqliteFile{*dir / "tarvex.db"});
  if (!store) {
    return std::unexpected(
        fmt::format("cannot open the database in {}: {}", dir->string(), store.error()));
  }
  return store;
}

// The listen address as bound, so that port 0 names the port it picked; on every address, the
// machine's name in its place, which the nodes of a cluster do not share.
std::string default_node_name(const std::string& host, const std::string& url) {
  std::string address = url.substr(url.find("//") + 2);
  if (host == "0.0.0.0" || host == "::" || host == "[::]") {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0') {
      address = std::string(name.data()) + address.substr(address.rfind(':'));
    }
  }
  return address;
}

int make_session(store::Store& store, const std::string& name) {
  if (!tarvex::user_name::valid(name)) {
    fmt::print(stderr, "{}\n", tarvex::user_name::kBadName);
    return 1;
  }
  const auto account = store.account_for_name(name);
  if (!account) return fail(account.error());
  const auto token = store.new_session(account->id);
  if (!token) return fail(token.error());
  fmt::print("{}\n", *token);
  return 0;
}

int serve(const Options& options, store::Store& store) {
  auto sign_in = accounts::sign_in_setup({.firebase_project = options.firebase_project,
                                          .firebase_web_config = options.firebase_web_config,
                                          .guest_sign_in = options.guest_sign_in});
  if (!sign_in) return fail(sign_in.error());
  std::string keys_url = options.google_keys;
  if (keys_url.empty() && !sign_in->project.empty()) keys_url = accounts::kGoogleKeysUrl;
  if (!keys_url.empty() && !accounts::key_url_allowed(keys_url)) {
    return fail("--google-keys must be an https address (http only for loopback)");
  }
  auto map = tarvex::builtin::map(options.map);
  if (!map) return fail(map.error());
  auto arsenal = tarvex::builtin::weapons();
  auto movement = tarvex::builtin::movement();
  if (!arsenal || !movement) return fail(arsenal ? movement.error() : arsenal.error());
  rooms::MatchSetup setup{std::move(*map),
                          options.map,
                          std::move(*arsenal),
                          *movement,
                          static_cast<float>(options.match_seconds),
                          options.bots,
                          options.newest_protocol,
                          std::chrono::seconds(options.rejoin_seconds),
                          options.quick_play_size,
                          std::chrono::seconds(options.quick_play_wait),
                          options.compression};
  base::Metrics metrics;
  accounts::declare_account_metrics(metrics);
  accounts::GoogleKeys keys(keys_url);
  accounts::Accounts accounts(store, keys, sign_in->project, metrics);
  accounts.offer(std::move(sign_in->offer));
  auto server = net::HttpServer::bind(options.listen, accounts, metrics, std::move(setup));
  if (!server) return fail(server.error());
  if (options.parent_pipe) (*server)->stop_when_closed(*options.parent_pipe);
  if (!options.cluster.empty()) {
    std::string node = options.node;
    if (node.empty()) node = default_node_name(options.listen.host, (*server)->url());
    if (auto joined = (*server)->join_cluster(options.cluster, std::move(node)); !joined) {
      return fail(joined.error());
    }
  }
  // One write: the reader of the first line may close the pipe after it.
  const std::string metrics_url = (*server)->metrics_url();
  fmt::print("listening on {}\n{}", (*server)->url(),
             metrics_url.empty() ? "" : fmt::format("metrics on {}\n", metrics_url));
  std::fflush(stdout);
  (*server)->run();
  return 0;
}

}  // namespace
}  // namespace tarvex::server::app

int main(int argc, char** argv) {
  using namespace tarvex::server::app;
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto options = parse_options(args);
  if (!options) return fail(options.error());
  if (options->command == Options::Command::Help) {
    fmt::print("{}", usage());
    return 0;
  }
  if (options->command == Options::Command::Version) {
    fmt::print("tarvex-server {}\n", TARVEX_VERSION);
    return 0;
  }
  auto store = open_chosen_store(*options);
  if (!store) return fail(store.error());
  if (options->command == Options::Command::Session) {
    return make_session(**store, options->session_name);
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("cannot start libcurl");
  const int status = serve(*options, **store);
  curl_global_cleanup();
  return status;
}
