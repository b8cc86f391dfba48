// Snapshots read without their states: everything but the players and bullets reads exactly as
// the strict reader has it, and nothing but a snapshot is ever cut.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/net/protocol.hpp"

namespace tarvex {
namespace {

using ::testing::StartsWith;

Snapshot busy_snapshot() {
  Snapshot s;
  s.time_left = 12.5f;
  s.red_kills = 3;
  s.blue_kills = 1;
  PlayerState p;
  p.id = 4;
  p.name = "a \"quoted\" [name] {x}";  // brackets and quotes inside strings are not structure
  p.weapon = "AK-47";
  p.alive = true;
  s.players = {p, p};
  s.bullets = {{{1.0f, 2.0f}, {0.0f, 1.0f}}, {{-1.0f, 0.5f}, {1.0f, 0.0f}}};
  s.events = {match_event::Impact{{1.0f, 1.0f}}, match_event::Kill{4, 5, {2.0f, 2.0f}}};
  s.result = match_result::Draw{};
  return s;
}

std::string text_of(const ServerMessage& m) {
  return net::encode(m).value();
}

TEST(SkimmedSnapshot, ReadsAllButTheStates) {
  const Snapshot full = busy_snapshot();
  Snapshot lean = full;
  lean.players.clear();
  lean.bullets.clear();
  const std::string text = text_of(server_message::Snapshot{full});
  EXPECT_EQ(net::decode_without_states(text), ServerMessage{server_message::Snapshot{lean}});

  // Key order and white space do not matter; "type" may come last.
  const std::string spaced =
      " {\n\"players\" : [ [ ] , {\"x\":\"]\"} ],\t\"events\":[{\"Respawn\":{\"player\":2}}],"
      "\"time_left\":1.0,\"red_kills\":0,\"blue_kills\":0,\"bullets\":[[1,2,3,4]],"
      "\"type\":\"snapshot\"} ";
  Snapshot expected;
  expected.time_left = 1.0f;
  expected.events = {match_event::Respawn{2}};
  EXPECT_EQ(net::decode_without_states(spaced), ServerMessage{server_message::Snapshot{expected}});
}

TEST(SkimmedSnapshot, OtherMessagesAndFaultsReadAsTheStrictReaderHasThem) {
  // A room's "players" are the room's members: never cut.
  const ServerMessage room =
      server_message::Room{RoomState{"QW7ERT", 2, {{"ann", Team::Red, true}}, true, false}};
  EXPECT_EQ(net::decode_without_states(text_of(room)), room);

  const std::string snap = text_of(server_message::Snapshot{busy_snapshot()});
  const std::vector<std::string> bad = {
      "",
      "{",
      "[]",
      "{\"type\":\"snapshot\"",
      snap + "x",
      // Faults outside the states are still found.
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message written over two lines
      R"({"type":"snapshot","players":[],"bullets":[],"events":[],"time_left":-1,)"
      R"("red_kills":-1,"blue_kills":0})",
      R"({"type":"snapshot","type":"snapshot","players":[],"bullets":[],"events":[],)"
      R"("time_left":1,"red_kills":0,"blue_kills":0})",
      // States that do not even hold together as JSON.
      R"({"type":"snapshot","players":[{"a":"]}"],"bullets":[],"events":[],"time_left":1,)"
      R"("red_kills":0,"blue_kills":0})",
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    const auto strict = net::decode_server_message(text);
    const auto skimmed = net::decode_without_states(text);
    ASSERT_FALSE(strict.has_value());
    ASSERT_FALSE(skimmed.has_value());
    EXPECT_THAT(skimmed.error(), StartsWith(strict.error().substr(0, 12)));
  }
}

}  // namespace
}  // namespace tarvex
