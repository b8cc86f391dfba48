// Protocol messages: the documented examples byte for byte, round trips of every variant, and
// the strict reading rules with their error texts.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/net/protocol.hpp"

namespace tarvex {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string encoded(const ClientMessage& m) {
  auto text = net::encode(m);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

std::string encoded(const ServerMessage& m) {
  auto text = net::encode(m);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

PlayerState sample_player(PlayerId id, Team team) {
  PlayerState p;
  p.id = id;
  p.name = "Player " + std::to_string(id);
  p.team = team;
  p.position = {1.5f, -2.25f};
  p.aim = {0.6f, 0.8f};
  p.health = 0.75f;
  p.alive = true;
  p.respawn_in = 0.0f;
  p.slot = 3;
  p.weapon = "Vector";
  p.category = Category::Smg;
  p.mode = FireMode::Auto;
  p.ammo = 19;
  p.magazine = 25;
  p.reload_progress = 0.5f;
  p.swapping = false;
  p.kills = 3;
  p.deaths = 1;
  p.assists = 2;
  p.best_streak = 3;
  p.next_weapon = "Deagle";
  return p;
}

Snapshot sample_snapshot() {
  Snapshot s;
  s.time_left = 241.5f;
  s.red_kills = 7;
  s.blue_kills = 4;
  s.players = {sample_player(1, Team::Red), sample_player(5, Team::Blue)};
  s.players[1].reload_progress.reset();
  s.players[1].next_weapon.reset();
  s.players[1].alive = false;
  s.players[1].respawn_in = 2.5f;
  s.bullets = {{{1.0f, 2.0f}, {0.0f, -1.0f}}, {{-3.5f, 0.25f}, {0.6f, 0.8f}}};
  s.events = {
      match_event::Shot{1, {1.0f, 2.0f}, {0.0f, 1.0f}, Category::Shotgun},
      match_event::Swing{5, {0.5f, 0.5f}, {1.0f, 0.0f}},
      match_event::Impact{{4.0f, -4.0f}},
      match_event::Hit{5, 1, {2.0f, 2.0f}, 27.5f, {0.0f, 1.0f}},
      match_event::Kill{3, 5, {1.5f, -2.0f}},
      match_event::NewWeapon{3, 14, "Pan"},
      match_event::Respawn{5},
      match_event::Over{match_result::Won{Team::Blue}},
  };
  return s;
}

TEST(Protocol, ClientExamplesByteForByte) {
  client_message::Input input;
  input.input.move_axis = {1.0f, 0.0f};
  input.input.aim_at = {3.5f, -2.25f};
  input.input.fire_held = true;
  const std::string input_text =
      R"({"type":"input","move_axis":[1.0,0.0],"sprint":false,"aim_at":[3.5,-2.25],)"
      R"("fire_held":true,"fire_pressed":false,"reload":false})";
  const struct {
    ClientMessage message;
    std::string text;
  } cases[] = {
      {input, input_text},
      {client_message::Hello{net::kProtocolVersion, ""},
       R"({"type":"hello","version":4,"session":""})"},
      {client_message::LeaveRoom{}, R"({"type":"leave_room"})"},
      {client_message::StartMatch{}, R"({"type":"start_match"})"},
      {client_message::CreateRoom{4}, R"({"type":"create_room","team_size":4})"},
      {client_message::JoinRoom{"AB12CD"}, R"({"type":"join_room","code":"AB12CD"})"},
      {client_message::Ping{12.5}, R"({"type":"ping","sent":12.5})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoded(c.message), c.text);
    const auto back = net::decode_client_message(c.text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, c.message) << c.text;
  }
}

TEST(Protocol, NonFiniteRealsTravelAsNull) {
  client_message::Input input;
  input.input.aim_at = {std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()};
  const std::string text = encoded(input);
  EXPECT_THAT(text, HasSubstr(R"("aim_at":[null,null])"));
  const auto back = net::decode_client_message(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(std::isnan(std::get<client_message::Input>(*back).input.aim_at.x));
}

TEST(Protocol, StringsAreEscapedAndMustBeUtf8) {
  const client_message::Hello hello{4, "tok\"en\\\n\x01é"};
  EXPECT_EQ(encoded(hello), R"({"type":"hello","version":4,"session":"tok\"en\\\n\u0001é"})");
  const auto bad = net::encode(client_message::JoinRoom{"AB\xff"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "a string is not valid UTF-8");
}

TEST(Protocol, EventAndResultExamplesByteForByte) {
  const std::string events = R"([{"Kill":{"killer":3,"victim":5,"at":[1.5,-2.0]}},)"
                             R"({"NewWeapon":{"player":3,"slot":14,"name":"Pan"}},{"Over":"Draw"},)"
                             R"({"Over":{"Won":"Red"}}])";
  Snapshot s;
  s.events = {match_event::Kill{3, 5, {1.5f, -2.0f}}, match_event::NewWeapon{3, 14, "Pan"},
              match_event::Over{match_result::Draw{}},
              match_event::Over{match_result::Won{Team::Red}}};
  s.result = match_result::Won{Team::Blue};
  const std::string text =
      R"({"type":"snapshot","time_left":0.0,"red_kills":0,"blue_kills":0,"players":[],)"
      R"("bullets":[],"events":)" +
      events + R"(,"result":{"Won":"Blue"}})";
  EXPECT_EQ(encoded(server_message::Snapshot{s}), text);
  const auto back = net::decode_server_message(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(std::get<server_message::Snapshot>(*back).snapshot, s);
}

TEST(Protocol, EveryServerMessageRoundTrips) {
  RoomState room{"QW7ERT", 3, {{"ann", Team::Red, true}, {"bob", Team::Blue, false}}, true, false};
  const std::vector<ServerMessage> messages = {
      server_message::Welcome{"ann"},
      server_message::Error{"room \"QW7ERT\" is full"},
      server_message::Room{room},
      server_message::LeftRoom{},
      server_message::MatchStarted{4294967295u, "hangar"},
      server_message::Snapshot{sample_snapshot()},
      server_message::Pong{0.1},
  };
  for (const ServerMessage& m : messages) {
    const std::string text = encoded(m);
    EXPECT_THAT(text, StartsWith("{\"type\":\"" + std::string(net::tag_of(m)) + "\""));
    const auto back = net::decode_server_message(text);
    ASSERT_TRUE(back.has_value()) << text << "\n" << back.error();
    EXPECT_EQ(*back, m) << text;
  }
  EXPECT_EQ(encoded(server_message::LeftRoom{}), R"({"type":"left_room"})");
  EXPECT_EQ(encoded(server_message::Room{room}),
            R"({"type":"room","code":"QW7ERT","team_size":3,"players":[)"
            R"({"name":"ann","team":"Red","host":true},{"name":"bob","team":"Blue","host":false}],)"
            R"("you_are_host":true,"playing":false})");
}

ServerMessage decode_ok(const std::string& text) {
  auto m = net::decode_server_message(text);
  EXPECT_TRUE(m.has_value()) << text << "\n" << m.error();
  return m.value_or(server_message::LeftRoom{});
}

TEST(Protocol, ReadsTheDocumentedServerCases) {
  EXPECT_EQ(decode_ok(R"({"type":"left_room"})"), ServerMessage{server_message::LeftRoom{}});
  EXPECT_EQ(decode_ok(R"({"type":"pong","sent":12.5})"), ServerMessage{server_message::Pong{12.5}});
  EXPECT_EQ(decode_ok(R"({"sent":3,"type":"pong"})"), ServerMessage{server_message::Pong{3.0}});

  // "type" last reads the same as "type" first.
  const std::string first = encoded(server_message::Snapshot{sample_snapshot()});
  std::string last = first;
  last.erase(1, std::string(R"("type":"snapshot",)").size());
  last.back() = ',';
  last += R"("type":"snapshot"})";
  EXPECT_EQ(decode_ok(last), decode_ok(first));

  const auto result_of = [](const std::string& tail) {
    const ServerMessage m =
        decode_ok(R"({"type":"snapshot","time_left":1.0,"red_kills":0,"blue_kills":0,"players":[],)"
                  R"("bullets":[],"events":[])" +
                  tail + "}");
    return std::get<server_message::Snapshot>(m).snapshot.result;
  };
  EXPECT_EQ(result_of(""), std::nullopt);
  EXPECT_EQ(result_of(R"(,"result":null)"), std::nullopt);
  EXPECT_EQ(result_of(R"(,"result":"Draw")"), MatchResult{match_result::Draw{}});
  EXPECT_EQ(result_of(R"(,"result":{"Won":"Blue"})"), MatchResult{match_result::Won{Team::Blue}});
}

// A one-player snapshot in the written form, for editing.
std::string player_snapshot() {
  Snapshot s;
  s.players = {sample_player(7, Team::Red)};
  s.events = {match_event::Respawn{7}};
  return encoded(server_message::Snapshot{s});
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Protocol, OptionalPlayerKeysAndUnknownKeys) {
  std::string text = replaced(player_snapshot(), R"(,"reload_progress":0.5)", "");
  text = replaced(text, R"(,"next_weapon":"Deagle")", "");
  const ServerMessage decoded = decode_ok(text);
  const auto& p = std::get<server_message::Snapshot>(decoded).snapshot.players.at(0);
  EXPECT_EQ(p.reload_progress, std::nullopt);
  EXPECT_EQ(p.next_weapon, std::nullopt);

  // Unknown keys at every level, holding anything, are skipped.
  std::string extra = replaced(player_snapshot(), R"("type":"snapshot")",
                               R"("type":"snapshot","zz":{"type":"room","a":[[{}]]})");
  extra = replaced(extra, R"({"id":7)", R"({"colour":"teal","id":7)");
  extra = replaced(extra, R"({"player":7})", R"({"player":7,"shield":null})");
  extra = replaced(extra, R"("time_left")", R"("mode":"ffa","time_left")");
  EXPECT_EQ(decode_ok(extra), decode_ok(player_snapshot()));
}

TEST(Protocol, StrictReadingErrors) {
  const std::string snap = player_snapshot();
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {replaced(snap, R"("kills":3,)", ""), R"(missing key "kills" in players[0])"},
      {replaced(snap, R"("id":7)", R"("id":-1)"),
       "players[0].id: expected an unsigned 32-bit integer, found -1"},
      {replaced(snap, R"("id":7)", R"("id":-0)"),
       "players[0].id: expected an unsigned 32-bit integer, found -0"},
      {replaced(snap, R"("id":7)", R"("id":4294967296)"),
       "players[0].id: expected an unsigned 32-bit integer, found 4294967296"},
      {replaced(snap, R"("id":7)", R"("id":7.0)"),
       "players[0].id: expected an unsigned 32-bit integer, found 7.0"},
      {replaced(snap, R"("slot":3)", R"("slot":18446744073709551616)"),
       "players[0].slot: expected an unsigned 64-bit integer, found 1.8446744073709552e19"},
      {replaced(snap, R"("id":7)", R"("id":7,"id":7)"), R"(duplicate key "id" in players[0])"},
      {replaced(snap, R"("type":"snapshot")", R"("type":"snapshot","type":"snapshot")"),
       R"(duplicate key "type")"},
      {replaced(snap, R"("team":"Red")", R"("team":"Green")"),
       R"(players[0].team: expected a team, found the string "Green")"},
      {replaced(snap, R"("alive":true)", R"("alive":1)"),
       "players[0].alive: expected true or false, found 1"},
      {replaced(snap, R"("position":[1.5,-2.25])", R"("position":[1.5])"),
       "players[0].position: expected an array of two numbers, found an array"},
      {replaced(snap, R"("health":0.75)", R"("health":"full")"),
       R"(players[0].health: expected a number, found the string "full")"},
      {replaced(snap, R"({"Respawn":{"player":7}})", R"({"Respawn":{"player":7},"Kill":{}})"),
       "events[0]: expected an object with one key naming the event, found an object"},
      {replaced(snap, R"({"Respawn":{"player":7}})", R"({"Dash":{"player":7}})"),
       R"(events[0]: unknown event "Dash")"},
      {replaced(snap, R"("result":null)", R"("result":"draw")"),
       R"(result: expected "Draw" or {"Won": team}, found the string "draw")"},
      {replaced(snap, R"("type":"snapshot")", R"("type":"snapshots")"),
       R"(unknown message type "snapshots")"},
      {replaced(snap, R"("type":"snapshot")", R"("type":5)"), "type: expected a string, found 5"},
      {R"({"type":"welcome"})", R"(missing key "username")"},
      {R"({"username":"x"})", R"(missing key "type")"},
      {R"(["type","pong"])", "expected an object, found an array"},
      {R"({"type":"pong","sent":1} {})", "parse error at line 1, column 26"},
  };
  for (const auto& c : cases) {
    const auto m = net::decode_server_message(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_THAT(m.error(), StartsWith(c.error)) << c.text;
  }
  // The edge of the range is fine, and a real may be written "-0".
  EXPECT_TRUE(net::decode_server_message(replaced(snap, R"("id":7)", R"("id":4294967295)")));
  EXPECT_TRUE(net::decode_server_message(replaced(snap, R"("health":0.75)", R"("health":-0)")));
}

TEST(Protocol, DeepNestingIsAnErrorNotACrash) {
  const std::string deep =
      R"({"type":"left_room","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const auto m = net::decode_server_message(deep);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error(), "nested deeper than 128 levels");
}

TEST(Protocol, ClientMessagesReadStrictlyToo) {
  const auto hello = net::decode_client_message(R"({"version":4,"session":"s","type":"hello"})");
  EXPECT_EQ(hello, (ClientMessage{client_message::Hello{4, "s"}}));
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"type":"hello","version":-4,"session":""})",
       "version: expected an unsigned 32-bit integer, found -4"},
      {R"({"type":"input","move_axis":[0,0],"sprint":false,"aim_at":[0,0],"fire_held":false,)"
       R"("fire_pressed":false})",
       R"(missing key "reload")"},
      {R"({"type":"welcome","username":"x"})", R"(unknown message type "welcome")"},
  };
  for (const auto& c : cases) {
    const auto m = net::decode_client_message(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error(), c.error);
  }
}

}  // namespace
}  // namespace tarvex
