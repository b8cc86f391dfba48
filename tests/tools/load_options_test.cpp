// The load generator's command line, run as a real process: a number that does not read is a
// usage error with one line, never an exception ending the program; and the nodes of a cluster
// it spreads each room over.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/process.hpp"
#include "tests/temp_dir.hpp"
#include "tools/load_options.hpp"

namespace tarvex {
namespace {

TEST(LoadOptions, ANumberThatDoesNotReadIsAUsageError) {
  for (const std::vector<std::string>& bad : {
           std::vector<std::string>{"--port", "x"},
           {"--port", "70000"},
           {"--ports", "7878,x"},
           {"--ports", "7878,"},
           {"--ports", ",7878"},
           {"--ports", "7878,,7879"},
           {"--rooms", "2x"},
           {"--team-size", ""},
           {"--seconds", "soon"},
       }) {
    std::vector<std::string> argv = {TARVEX_LOAD_EXE, "--tarvex-server", "none", "--data", "none"};
    argv.insert(argv.end(), bad.begin(), bad.end());
    const ProcessResult run = run_process(argv, std::filesystem::temp_directory_path());
    EXPECT_EQ(run.status, 2) << bad[0] << " " << bad[1];
    EXPECT_TRUE(run.err.starts_with("tarvex-load: PORT, N, T and S must be numbers\n"))
        << bad[0] << " " << bad[1] << ": " << run.err;
  }
}

TEST(LoadOptions, PortsListTheNodes) {
  const auto parse = [](std::vector<std::string_view> extra) {
    std::vector<std::string_view> args = {"--tarvex-server", "s", "--data", "d"};
    args.insert(args.end(), extra.begin(), extra.end());
    return load::parse_options(args);
  };
  for (const auto& [extra, ports] :
       std::vector<std::pair<std::vector<std::string_view>, std::vector<std::uint16_t>>>{
           {{}, {7878}},
           {{"--port", "9000"}, {9000}},
           {{"--ports", "9000"}, {9000}},
           {{"--ports", "9000,9001,9002"}, {9000, 9001, 9002}},
       }) {
    const auto settings = parse(extra);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->ports, ports);
  }
  EXPECT_FALSE(parse({"--port", "9000", "--ports", "9001,9002"}));
}

// The session command gets the paths as they were given, however a shell would have read them.
TEST(LoadOptions, CompressionIsAcceptedUnlessTurnedOff) {
  const auto parse = [](std::vector<std::string_view> extra) {
    std::vector<std::string_view> args = {"--tarvex-server", "s", "--data", "d"};
    args.insert(args.end(), extra.begin(), extra.end());
    return load::parse_options(args);
  };
  EXPECT_TRUE(parse({}).value().compression);
  EXPECT_TRUE(parse({"--compression", "on"}).value().compression);
  EXPECT_FALSE(parse({"--compression", "off"}).value().compression);
  EXPECT_FALSE(parse({"--compression", "maybe"}));
}

TEST(LoadOptions, SessionsAreMadeWithTheArgumentsAsGiven) {
  TempDir dir;
  const auto fake = dir.write("fake-server", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ARGS_OUT\"\n");
  ::chmod(fake.c_str(), 0755);
  const std::string data = (dir.path() / "it's a $(dir) `here`").string();
  const std::string database = "postgresql://u@/db?host=/tmp/a b'c";
  const ProcessResult run = run_process(
      {TARVEX_LOAD_EXE, "--tarvex-server", fake.string(), "--data", data, "--database", database},
      dir.path(), {"ARGS_OUT=" + (dir.path() / "args").string()});
  // The fake prints no token.
  EXPECT_EQ(run.status, 1) << run.err;
  std::ifstream in(dir.path() / "args");
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  EXPECT_EQ(args, (std::vector<std::string>{"session", "L000_0", "--data", data, "--database",
                                            database}));
}

// Room r's host is on node r mod N, and no other member of the room shares its node, so every
// join crosses nodes; the other members are dealt evenly over the other nodes.
TEST(LoadOptions, EveryJoinCrossesNodes) {
  for (const std::size_t nodes : {1U, 2U, 3U, 5U}) {
    for (int room = 0; room < 7; ++room) {
      for (const std::size_t members : {4U, 8U}) {
        const std::size_t host = load::node_for(room, 0, nodes);
        EXPECT_EQ(host, static_cast<std::size_t>(room) % nodes);
        std::vector<int> count(nodes);
        for (std::size_t m = 1; m < members; ++m) {
          const std::size_t node = load::node_for(room, m, nodes);
          ASSERT_LT(node, nodes);
          if (nodes > 1) {
            EXPECT_NE(node, host) << nodes << " nodes, room " << room << ", member " << m;
          }
          ++count[node];
        }
        if (nodes > 1) {
          count.erase(count.begin() + static_cast<std::ptrdiff_t>(host));
          const auto [low, high] = std::ranges::minmax(count);
          EXPECT_LE(high - low, 1) << nodes << " nodes, room " << room;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvex
