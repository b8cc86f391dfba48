// The two protocol versions side by side: a version-4 text never carries what version 5
// added, whatever the message holds, and version 5's keys round-trip in their places.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/net/protocol.hpp"

namespace tarvex {
namespace {

using net::Version;
using ::testing::HasSubstr;

std::string encoded(const ServerMessage& m, Version version) {
  auto text = net::encode(m, version);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

// A snapshot with every key version 5 added set.
Snapshot full_snapshot() {
  PlayerState p;
  p.id = 2;
  p.name = "ann";
  p.position = {1.5f, -2.25f};
  p.aim = {0.0f, 1.0f};
  p.health = 1.0f;
  p.alive = true;
  p.weapon = "Vector";
  p.ammo = 25;
  p.magazine = 25;
  p.input_seq = 41;
  Snapshot s;
  s.time_left = 10.0f;
  s.players = {p};
  s.players.push_back(p);
  s.players[1].id = 3;
  s.players[1].input_seq.reset();
  s.events = {match_event::Shot{2, {1.0f, 2.0f}, {0.0f, 1.0f}, Category::Smg, 40},
              match_event::Swing{3, {0.5f, 0.5f}, {1.0f, 0.0f}, std::nullopt}};
  return s;
}

constexpr std::string_view kPlayer =
    R"({"id":2,"name":"ann","team":"Red","position":[1.5,-2.25],"aim":[0.0,1.0],"health":1.0,)"
    R"("alive":true,"respawn_in":0.0,"slot":0,"weapon":"Vector","category":"Smg","mode":"Auto",)"
    R"("ammo":25,"magazine":25,"reload_progress":null,"swapping":false,"kills":0,"deaths":0,)"
    R"("assists":0,"best_streak":0,"next_weapon":null)";

TEST(ProtocolVersions, VersionFourSnapshotIsTodaysBytes) {
  std::string player3(kPlayer);
  player3.replace(player3.find("\"id\":2"), 6, "\"id\":3");
  const std::string today =
      R"({"type":"snapshot","time_left":10.0,"red_kills":0,"blue_kills":0,"players":[)" +
      std::string(kPlayer) + "}," + player3 +
      R"(}],"bullets":[],"events":[{"Shot":{"player":2,"muzzle":[1.0,2.0],"direction":[0.0,1.0],)"
      R"("category":"Smg"}},{"Swing":{"player":3,"origin":[0.5,0.5],"direction":[1.0,0.0]}}],)"
      R"("result":null})";
  EXPECT_EQ(encoded(server_message::Snapshot{full_snapshot()}, Version::V4), today);
  EXPECT_EQ(net::encode(ServerMessage{server_message::Snapshot{full_snapshot()}}).value(), today);

  const std::string v5 = encoded(server_message::Snapshot{full_snapshot()}, Version::V5);
  EXPECT_THAT(v5, HasSubstr(std::string(kPlayer) + R"(,"input_seq":41})"));
  EXPECT_THAT(v5, HasSubstr(R"("next_weapon":null,"input_seq":null})"));
  EXPECT_THAT(v5, HasSubstr(R"("category":"Smg","seq":40}})"));
  EXPECT_THAT(v5, HasSubstr(R"("direction":[1.0,0.0],"seq":null}})"));
  const auto back = net::decode_server_message(v5, Version::V5);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(std::get<server_message::Snapshot>(*back).snapshot, full_snapshot());
  // Read as version 4, the same text loses exactly what version 5 added.
  const auto old = net::decode_server_message(v5, Version::V4);
  ASSERT_TRUE(old.has_value()) << old.error();
  const Snapshot& seen = std::get<server_message::Snapshot>(*old).snapshot;
  EXPECT_EQ(seen.players[0].input_seq, std::nullopt);
  EXPECT_EQ(std::get<match_event::Shot>(seen.events[0]).seq, std::nullopt);
  const auto skimmed = net::decode_without_states(v5, Version::V5);
  ASSERT_TRUE(skimmed.has_value()) << skimmed.error();
  EXPECT_EQ(
      std::get<match_event::Shot>(std::get<server_message::Snapshot>(*skimmed).snapshot.events[0])
          .seq,
      40u);
}

TEST(ProtocolVersions, GreetingsOfEachVersion) {
  const struct {
    ServerMessage message;
    std::string v4, v5;
  } cases[] = {
      {server_message::Welcome{"ann", 5}, R"({"type":"welcome","username":"ann"})",
       R"({"type":"welcome","username":"ann","version":5,"quick_play":false,"rejoin_seconds":0})"},
      {server_message::MatchStarted{3, "hangar", {4.5f, 7.25f}},
       R"({"type":"match_started","you":3,"map":"hangar"})",
       R"({"type":"match_started","you":3,"map":"hangar",)"
       R"("movement":{"walk_speed":4.5,"sprint_speed":7.25}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoded(c.message, Version::V4), c.v4);
    EXPECT_EQ(encoded(c.message, Version::V5), c.v5);
    EXPECT_EQ(net::decode_server_message(c.v5, Version::V5), c.message);
  }
  // Version 5 needs what it added; version 4 does not look for it.
  EXPECT_FALSE(net::decode_server_message(cases[1].v4, Version::V5));
  EXPECT_TRUE(net::decode_server_message(cases[1].v4, Version::V4));
}

TEST(ProtocolVersions, InputCarriesItsNumberInVersionFiveOnly) {
  client_message::Input input;
  input.input.move_axis = {1.0f, 0.0f};
  input.input.fire_pressed = true;
  input.seq = 7;
  const std::string v4 = net::encode(input, Version::V4).value();
  const std::string v5 = net::encode(input, Version::V5).value();
  EXPECT_EQ(v4, R"({"type":"input","move_axis":[1.0,0.0],"sprint":false,"aim_at":[0.0,0.0],)"
                R"("fire_held":false,"fire_pressed":true,"reload":false})");
  EXPECT_EQ(v5, v4.substr(0, v4.size() - 1) + R"(,"seq":7})");
  EXPECT_EQ(net::decode_client_message(v5, Version::V5), ClientMessage{input});
  // The number may stand anywhere, "type" included; without it a version-5 input is refused.
  EXPECT_EQ(net::decode_client_message(
                R"({"seq":7,"move_axis":[1.0,0.0],"sprint":false,"aim_at":[0.0,0.0],)"
                R"("fire_held":false,"type":"input","fire_pressed":true,"reload":false})",
                Version::V5),
            ClientMessage{input});
  const auto missing = net::decode_client_message(v4, Version::V5);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "missing key \"seq\"");
  const auto negative =
      net::decode_client_message(v4.substr(0, v4.size() - 1) + R"(,"seq":-1})", Version::V5);
  ASSERT_FALSE(negative.has_value());
  EXPECT_THAT(negative.error(), HasSubstr("unsigned 64-bit"));
  input.seq = 0;
  EXPECT_EQ(net::decode_client_message(v5, Version::V4), ClientMessage{input});
}

TEST(ProtocolVersions, KnownVersions) {
  EXPECT_EQ(net::known_version(3), std::nullopt);
  EXPECT_EQ(net::known_version(4), Version::V4);
  EXPECT_EQ(net::known_version(5), Version::V5);
  EXPECT_EQ(net::known_version(6), std::nullopt);
}

TEST(ProtocolVersions, QuickPlayAndRejoinAreVersionFivesOnly) {
  const std::string quick = R"({"type":"quick_play"})";
  EXPECT_FALSE(net::decode_client_message(quick, Version::V4));
  EXPECT_TRUE(std::holds_alternative<client_message::QuickPlay>(
      net::decode_client_message(quick, Version::V5).value()));
  const std::string hello = R"({"type":"hello","version":5,"session":"s","rejoin":true})";
  const auto rejoin_in = [&](Version v) {
    return std::get<client_message::Hello>(net::decode_client_message(hello, v).value()).rejoin;
  };
  EXPECT_EQ(rejoin_in(Version::V4), std::nullopt);
  EXPECT_EQ(rejoin_in(Version::V5), true);
}

}  // namespace
}  // namespace tarvex
