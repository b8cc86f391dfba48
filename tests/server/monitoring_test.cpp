// What a host monitors with, as the server package ships it: promtool accepts the example
// configuration and its alerts; a private Prometheus, configured from that example, scrapes a
// real cluster of three nodes while a relayed bot match plays and people sign in (some failing);
// every query of the Grafana dashboard and of the alerts then answers with data, and the
// node-gone alert fires for a node that is stopped.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "tests/server/cluster_fixture.hpp"
#include "tests/server/game_fixture.hpp"
#include "tests/server/prometheus_server.hpp"

namespace tarvex::testing {
namespace {

using nlohmann::json;

const std::filesystem::path kShipped =
    std::filesystem::path(TARVEX_SOURCE_DIR) / "packaging/server";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `text` with every line that `from` matches whole replaced by `to`; how many were.
int replace_lines(std::string& text, const std::regex& from, const std::string& to) {
  std::istringstream in(text);
  std::string out, line;
  int replaced = 0;
  while (std::getline(in, line)) {
    if (std::regex_match(line, from)) {
      line = std::regex_replace(line, from, to);
      ++replaced;
    }
    out += line + '\n';
  }
  text = std::move(out);
  return replaced;
}

// An instant query's answer holds at least one series; with `Numbers::Required`, at least one
// whose value is a number (a quantile over no observations is NaN).
enum class Numbers { Required, Any };
bool has_data(const json& result, Numbers numbers) {
  if (!result.is_array()) return false;
  for (const auto& series : result) {
    const auto value = series.at("value").at(1).get<std::string>();
    if (numbers == Numbers::Any || !std::isnan(std::stod(value))) return true;
  }
  return false;
}

// The values a host sees first in the dashboard's variables: a text box its default, a
// multi-value variable "All", and the rate window Grafana picks for a 1 s scrape.
using Values = std::map<std::string, std::string>;
Values first_values(const json& dashboard) {
  Values values{{"__rate_interval", "10s"}};
  for (const auto& variable : dashboard.at("templating").at("list")) {
    const auto type = variable.at("type").get<std::string>();
    const auto name = variable.at("name").get<std::string>();
    if (type == "textbox") values[name] = variable.at("query").get<std::string>();
    if (type == "query") values[name] = variable.at("allValue").get<std::string>();
  }
  return values;
}

std::string substituted(std::string text, const Values& values) {
  for (const auto& [name, value] : values) {
    for (const auto& form : {"${" + name + "}", "$" + name}) {
      for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at)) {
        text.replace(at, form.size(), value);
      }
    }
  }
  return text;
}

// Each PromQL query of the dashboard's panels, as the host first sees them.
std::vector<std::string> dashboard_queries(const json& dashboard) {
  const auto values = first_values(dashboard);
  std::vector<std::string> queries;
  for (const auto& panel : dashboard.at("panels")) {
    for (const auto& target : panel.value("targets", json::array())) {
      queries.push_back(substituted(target.at("expr").get<std::string>(), values));
    }
  }
  return queries;
}

// An alert's expression with its thresholds made comparisons that keep every series (0 or 1),
// so that it answers whether or not the alert holds.
std::string measured(const std::string& expr) {
  static const std::regex threshold(R"( (==|!=|>=|<=|>|<) (?=[0-9.]))");
  return std::regex_replace(expr, threshold, " $1 bool ");
}

TEST(Monitoring, PromtoolAcceptsTheShippedConfigurationAndAlerts) {
  if (!PrometheusServer::installed()) GTEST_SKIP() << "no prometheus: run scripts/install-deps";
  const auto rules =
      promtool({"check", "rules", (kShipped / "prometheus/tarvex-server.rules.yml")});
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_NE(rules->find("SUCCESS: 5 rules found"), std::string::npos) << *rules;
  // The example finds the rules beside it, as installed.
  const auto config = promtool({"check", "config", (kShipped / "prometheus/prometheus.yml")});
  ASSERT_TRUE(config) << config.error();
  EXPECT_NE(config->find("SUCCESS: 1 rule files found"), std::string::npos) << *config;
}

class MonitoringCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrometheusServer::installed()) GTEST_SKIP() << "no prometheus: run scripts/install-deps";
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    work.reset();
    clients.clear();
    io.stop();
    if (thread.joinable()) thread.join();
  }

  // The shipped example scraping the three nodes every second, with the shipped alerts but for
  // their `for:`, which waits 2 s instead of minutes.
  std::unique_ptr<PrometheusServer> start_prometheus() {
    auto config = read_file(kShipped / "prometheus/prometheus.yml");
    EXPECT_EQ(
        replace_lines(config, std::regex(R"((\s*(scrape|evaluation)_interval:) 15s)"), "$1 1s"), 2);
    std::string targets;
    for (std::size_t i = 0; i < 3; ++i) {
      targets += fmt::format("$1- 127.0.0.1:{}\n", cluster.node(i).port());
    }
    targets.pop_back();
    EXPECT_EQ(replace_lines(config, std::regex(R"((\s*)- 127\.0\.0\.1:7878)"), targets), 1);
    auto rules = read_file(kShipped / "prometheus/tarvex-server.rules.yml");
    EXPECT_EQ(replace_lines(rules, std::regex(R"((\s*for:) \S+)"), "$1 2s"), 3);
    auto prometheus = PrometheusServer::start(config, {{"tarvex-server.rules.yml", rules}});
    EXPECT_TRUE(prometheus) << prometheus.error();
    return prometheus ? std::move(*prometheus) : nullptr;
  }

  Client player(const std::string& name, std::size_t node) {
    const auto token = cluster.session(name);
    EXPECT_TRUE(token) << name;
    auto client = load::GameClient::connect(io, "127.0.0.1", cluster.node(node).port(), {});
    EXPECT_TRUE(client) << name;
    if (!client || !token) return nullptr;
    clients.push_back(client);
    client->send(cm::Hello{net::kProtocolVersion, *token});
    EXPECT_TRUE(client->next_of<sm::Welcome>()) << name;
    return client;
  }

  std::string instance(std::size_t node) {
    return fmt::format("127.0.0.1:{}", cluster.node(node).port());
  }

  ClusterOfThree cluster{{"--match-seconds", "60", "--guest-sign-in", "--bots"}};
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      io.get_executor()};
  std::thread thread;
  std::vector<Client> clients;
};

TEST_F(MonitoringCluster, EveryDashboardAndAlertQueryAnswersAndAStoppedNodeIsReported) {
  const auto prometheus = start_prometheus();
  ASSERT_TRUE(prometheus);
  const auto until = [](std::chrono::seconds limit, const auto& done) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  };
  ASSERT_TRUE(until(std::chrono::seconds(15), [&] {
    const auto up = prometheus->query(R"(up{job="tarvex-server"} == 1)");
    return up && up->size() == 3;
  })) << "Prometheus did not scrape the three nodes";

  // Sign-ins, after the first scrape so that their rates rise: a guest, a malformed guest
  // request, and a Google token on nodes that take none.
  const auto node0 = cluster.node(0).url();
  EXPECT_EQ(request("POST", node0 + "/api/auth/guest", "{}").status, 200);
  EXPECT_EQ(request("POST", node0 + "/api/auth/guest", "[]").status, 400);
  EXPECT_EQ(request("POST", node0 + "/api/auth/google", R"({"id_token":"x.y.z"})").status, 401);
  // A 2 v 2 match on node 0 with bots in the free seats, one member relayed from node 1.
  const auto ann = player("Ann", 0);
  const auto ben = player("Ben", 1);
  ASSERT_TRUE(ann && ben);
  ann->send(cm::CreateRoom{2});
  const auto code = room_of(ann).code;
  ASSERT_FALSE(code.empty());
  ben->send(cm::JoinRoom{code});
  const auto has_ben = [](const RoomState& room) {
    return std::ranges::any_of(room.players, [](const auto& p) { return p.name == "Ben"; });
  };
  bool joined = false;
  for (int i = 0; i < 10 && !joined; ++i) joined = has_ben(room_of(ann));
  ASSERT_TRUE(joined) << "Ben did not join through node 1";
  ann->send(cm::StartMatch{});
  ASSERT_TRUE(ben->next_of<sm::Snapshot>()) << "no snapshot reached the relayed member";

  const auto dashboard = json::parse(read_file(kShipped / "grafana/tarvex-server.json"));
  EXPECT_TRUE(dashboard.at("schemaVersion").is_number_integer());
  // The variable that lists the nodes finds all three.
  static const std::regex label_values(R"(label_values\((.+), *(\w+)\))");
  for (const auto& variable : dashboard.at("templating").at("list")) {
    if (variable.at("type") != "query") continue;
    const auto definition =
        substituted(variable.at("definition").get<std::string>(), first_values(dashboard));
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(definition, parts, label_values)) << definition;
    const auto listed = prometheus->api(fmt::format("label/{}/values", parts[2].str()),
                                        {{"match[]", parts[1].str()}});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->get<std::set<std::string>>(),
              (std::set<std::string>{instance(0), instance(1), instance(2)}))
        << definition;
  }

  // Every panel reads the data source the variable picks, so that the file imports anywhere.
  for (const auto& panel : dashboard.at("panels")) {
    const auto title = panel.at("title").get<std::string>();
    EXPECT_EQ(panel.at("datasource").at("uid"), "${datasource}") << title;
    EXPECT_FALSE(panel.value("targets", json::array()).empty()) << title;
    std::set<std::string> refs;
    for (const auto& target : panel.at("targets")) {
      EXPECT_EQ(target.at("datasource").at("uid"), "${datasource}") << title;
      EXPECT_TRUE(refs.insert(target.at("refId").get<std::string>()).second) << title;
    }
  }

  // Every panel's query and every rule's, until each answers (a rate needs two scrapes).
  auto queries = dashboard_queries(dashboard);
  for (const auto& query : queries) EXPECT_EQ(query.find('$'), std::string::npos) << query;
  const auto rules = prometheus->api("rules");
  ASSERT_TRUE(rules) << rules.error();
  std::set<std::string> alerts;
  for (const auto& group : rules->at("groups")) {
    for (const auto& rule : group.at("rules")) {
      if (rule.at("type") == "alerting") alerts.insert(rule.at("name").get<std::string>());
      queries.push_back(measured(rule.at("query").get<std::string>()));
    }
  }
  EXPECT_EQ(alerts, (std::set<std::string>{"TarvexNodeDown", "TarvexSnapshotsSlow",
                                           "TarvexSignInsFailing"}));
  std::map<std::string, std::string> without;
  until(std::chrono::seconds(20), [&] {
    without.clear();
    for (const auto& query : queries) {
      const auto result = prometheus->query(query);
      if (!result) {
        without[query] = result.error();
      } else if (!has_data(*result, query.find(" bool ") == std::string::npos ? Numbers::Required
                                                                              : Numbers::Any)) {
        without[query] = result->dump();
      }
    }
    return without.empty();
  });
  for (const auto& [query, answer] : without) ADD_FAILURE() << query << "\n  answered " << answer;

  // The node-gone alert: not firing while all three answer (a slow scrape of a busy node may
  // make it pending), firing for the one stopped and only for it.
  const auto down = [&] {
    const auto firing = prometheus->query(R"(ALERTS{alertname="TarvexNodeDown"})");
    std::set<std::string> out;
    for (const auto& series : firing.value_or(json::array())) {
      out.insert(series.at("metric").at("instance").get<std::string>() + " " +
                 series.at("metric").at("alertstate").get<std::string>());
    }
    return out;
  };
  for (const auto& alert : down()) EXPECT_FALSE(alert.ends_with(" firing")) << alert;
  const auto gone = instance(2);
  EXPECT_EQ(cluster.node(2).stop(), 0);
  const auto stopped = Clock::now();
  EXPECT_TRUE(until(std::chrono::seconds(20),
                    [&] { return down() == std::set<std::string>{gone + " firing"}; }))
      << "TarvexNodeDown: " << fmt::format("{}", fmt::join(down(), ", "));
  RecordProperty("node_down_alert_seconds",
                 std::to_string(std::chrono::duration<double>(Clock::now() - stopped).count()));
}

}  // namespace
}  // namespace tarvex::testing
