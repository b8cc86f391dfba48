// The real client (the App on the recording canvas, in process) against the real tarvex-server
// of either protocol version: refused and back as version 4, or numbering its inputs in 5.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/server/app_pair.hpp"
#include "tests/server/prediction_fixture.hpp"
#include "tests/server/server_process.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {
namespace {

using namespace std::chrono_literals;
using platform::Key;

// Plays the match the host starts to its result, holding a key so that inputs flow.
void play_to_the_result(AppDriver& d, net::Version version) {
  ASSERT_TRUE(d.run_until([&] { return match_of(d) && d.shows("FIRST TO 15"); }, 30s)) << shown(d);
  EXPECT_EQ(d.app().link.version, version);
  const auto* match = match_of(d);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(match->predicting(), version == net::Version::V5);
  d.input().press(Key::D);
  ASSERT_TRUE(d.run_until([&] { return results(d); }, 30s)) << shown(d);
  EXPECT_TRUE(d.outside().error_lines.empty());
}

TEST(ProtocolVersionsEndToEnd, AServerOfVersion4RefusesVersion5AndTheClientPlaysAsBefore) {
  TempDir dir;
  const auto data = dir.path() / "data";
  const auto token = make_session(data, "Hosty");
  ASSERT_TRUE(token);
  ServerProcess server(data, {"--newest-protocol", "4", "--bots", "--match-seconds", "3"});
  ASSERT_TRUE(server.started());
  TempDir home;
  AppDriver d(alone(server.url()), store_with(home, server.url(), *token));
  play_to_the_result(d, net::Version::V4);
  EXPECT_NE(server.log().find("unsupported protocol version"), std::string::npos) << server.log();
}

TEST(ProtocolVersionsEndToEnd, AServerOfVersion5PlaysTheNumberedInputsToTheResult) {
  TempDir dir;
  const auto data = dir.path() / "data";
  const auto token = make_session(data, "Hosty");
  ASSERT_TRUE(token);
  ServerProcess server(data, {"--bots", "--match-seconds", "3"});
  ASSERT_TRUE(server.started());
  TempDir home;
  AppDriver d(alone(server.url()), store_with(home, server.url(), *token));
  play_to_the_result(d, net::Version::V5);
  EXPECT_EQ(server.log().find("unsupported protocol version"), std::string::npos);
  EXPECT_GT(d.app().link.clock.next_seq(), 60u);  // a number an input, one a step
}

}  // namespace
}  // namespace tarvex::testing
