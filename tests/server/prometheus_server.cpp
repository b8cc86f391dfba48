#include "tests/server/prometheus_server.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "tests/server/child_process.hpp"
#include "tests/server/server_process.hpp"

namespace tarvex::testing {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopGrace = std::chrono::seconds(5);

std::string encoded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool PrometheusServer::installed() {
  return find_program("prometheus") && find_program("promtool");
}

std::expected<std::unique_ptr<PrometheusServer>, std::string> PrometheusServer::start(
    std::string_view config, const std::map<std::string, std::string>& files) {
  const auto exe = find_program("prometheus");
  if (!exe) return std::unexpected("no prometheus: run scripts/install-deps");
  std::unique_ptr<PrometheusServer> prometheus(new PrometheusServer);
  const auto& dir = prometheus->dir_;
  const auto config_file = dir.write("prometheus.yml", config);
  for (const auto& [name, text] : files) dir.write(name, text);
  const auto log = dir.path() / "prometheus.log";
  // The port is free when chosen but may be taken before Prometheus binds it; it then exits, and
  // a new port is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto port = free_loopback_port();
    if (!port) return std::unexpected("cannot find a free loopback port");
    prometheus->pid_ = spawn({exe->string(), "--config.file=" + config_file.string(),
                              "--storage.tsdb.path=" + (dir.path() / "data").string(),
                              fmt::format("--web.listen-address=127.0.0.1:{}", *port)},
                             dir.path(), log, std::nullopt, Tie::ToParent, SIGKILL);
    if (prometheus->pid_ < 0) return std::unexpected("cannot fork for prometheus");
    prometheus->port_ = *port;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    for (;;) {
      if (ended(prometheus->pid_)) {
        prometheus->pid_ = -1;
        break;
      }
      if (request("GET", fmt::format("http://127.0.0.1:{}/-/ready", *port)).status == 200) {
        return prometheus;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return std::unexpected("prometheus was not ready: " + tail_of(log));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return std::unexpected("prometheus ended five times: " + tail_of(log));
}

PrometheusServer::~PrometheusServer() {
  stop(pid_, SIGTERM, kStopGrace);
}

std::expected<nlohmann::json, std::string> PrometheusServer::api(
    std::string_view path, const std::multimap<std::string, std::string>& parameters) const {
  std::string url = fmt::format("http://127.0.0.1:{}/api/v1/{}", port_, path);
  char separator = '?';
  for (const auto& [name, value] : parameters) {
    url += fmt::format("{}{}={}", separator, encoded(name), encoded(value));
    separator = '&';
  }
  const auto answer = request("GET", url);
  const auto body = nlohmann::json::parse(answer.body, nullptr, false);
  if (answer.status != 200 || !body.is_object() || body.value("status", "") != "success") {
    return std::unexpected(fmt::format("{} answered {}: {}", path, answer.status, answer.body));
  }
  return body["data"];
}

std::expected<nlohmann::json, std::string> PrometheusServer::query(std::string_view promql) const {
  auto data = api("query", {{"query", std::string(promql)}});
  if (!data) return data;
  return (*data)["result"];
}

std::expected<std::string, std::string> promtool(const std::vector<std::string>& args) {
  const auto exe = find_program("promtool");
  if (!exe) return std::unexpected("no promtool: run scripts/install-deps");
  TempDir dir;
  const auto log = dir.path() / "promtool.log";
  std::vector<std::string> argv{exe->string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const int status = run(argv, dir.path(), log);
  auto said = read_all(log);
  if (status != 0) return std::unexpected(fmt::format("exit status {}: {}", status, said));
  return said;
}

}  // namespace tarvex::testing
