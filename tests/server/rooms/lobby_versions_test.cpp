// A room whose members speak different protocol versions: each gets its own version's text,
// written once per version however many members speak it.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/content/builtin.hpp"
#include "server/rooms/lobby.hpp"

namespace tarvex::server::rooms {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using net::Version;
using ::testing::HasSubstr;
using ::testing::Not;

class FrameSink final : public Sink {
 public:
  void send(ConnId to, Frame frame, bool) override { frames[to].push_back(std::move(frame)); }
  void refuse(ConnId, std::string_view) override {}
  std::map<ConnId, std::vector<Frame>> frames;

  // The last frame `to` was sent whose text starts as `prefix` does.
  Frame last(ConnId to, std::string_view prefix) const {
    const auto& all = frames.at(to);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if ((*it)->starts_with(prefix)) return *it;
    }
    return nullptr;
  }
};

constexpr ConnId kAnn = 1, kBob = 2, kCal = 3;  // ann speaks version 4, the others 5
constexpr std::string_view kSnapshot = R"({"type":"snapshot")";

struct Room {
  FrameSink sink;
  base::Metrics metrics;
  Lobby lobby;

  Room()
      : lobby(MatchSetup{builtin::map("hangar").value(), "hangar", builtin::weapons().value(),
                         builtin::movement().value(), 60.0f},
              sink, (declare_game_metrics(metrics), metrics)) {
    lobby.welcome(kAnn, "a-ann", "ann");
    lobby.welcome(kBob, "a-bob", "bob", Greeting::Send, Version::V5);
    lobby.welcome(kCal, "a-cal", "cal", Greeting::Send, Version::V5);
    lobby.receive(kAnn, cm::CreateRoom{2});
    const auto room = net::decode_server_message(*sink.last(kAnn, R"({"type":"room")"));
    const std::string code = std::get<sm::Room>(room.value()).room.code;
    lobby.receive(kBob, cm::JoinRoom{code});
    lobby.receive(kCal, cm::JoinRoom{code});
    lobby.receive(kAnn, cm::StartMatch{});
  }

  tarvex::Snapshot snapshot_of(ConnId to, Version version) const {
    const auto m = net::decode_server_message(*sink.last(to, kSnapshot), version);
    return std::get<sm::Snapshot>(m.value()).snapshot;
  }
};

TEST(LobbyVersions, EachMemberGetsItsVersionsTextWrittenOncePerVersion) {
  Room room;
  EXPECT_EQ(*room.sink.frames.at(kAnn).front(), R"({"type":"welcome","username":"ann"})");
  EXPECT_EQ(
      *room.sink.frames.at(kBob).front(),
      R"({"type":"welcome","username":"bob","version":5,"quick_play":true,"rejoin_seconds":60})");
  // Only version 5 hears whether a room is public.
  EXPECT_THAT(*room.sink.last(kAnn, R"({"type":"room")"), Not(HasSubstr("public")));
  EXPECT_THAT(*room.sink.last(kBob, R"({"type":"room")"), HasSubstr(R"("public":false)"));
  const auto movement = builtin::movement().value();
  const auto started =
      net::decode_server_message(*room.sink.last(kBob, R"({"type":"match_started")"), Version::V5);
  EXPECT_EQ(std::get<sm::MatchStarted>(started.value()).movement, movement);
  EXPECT_THAT(*room.sink.last(kAnn, R"({"type":"match_started")"), Not(HasSubstr("movement")));

  room.lobby.step({});
  room.lobby.step({});
  const Frame ann = room.sink.last(kAnn, kSnapshot);
  const Frame bob = room.sink.last(kBob, kSnapshot);
  ASSERT_TRUE(ann && bob);
  EXPECT_EQ(bob, room.sink.last(kCal, kSnapshot));  // the very same text
  EXPECT_THAT(*ann, Not(HasSubstr("input_seq")));
  EXPECT_THAT(*bob, HasSubstr(R"("input_seq":null)"));
  const std::string bytes =
      fmt::format("tarvex_snapshot_bytes_total {}", ann->size() + bob->size());
  EXPECT_THAT(room.metrics.render(), HasSubstr(bytes));
}

TEST(LobbyVersions, NumberedInputsAreQueuedAndAcknowledged) {
  Room room;
  const auto me = [&](ConnId conn, Version version) {
    const auto s = room.snapshot_of(conn, version);
    return s.players.at(conn - 1);  // ids follow the order of joining
  };
  InputState east;
  east.move_axis = {1.0f, 0.0f};
  for (std::uint64_t seq = 0; seq < 3; ++seq) room.lobby.receive(kBob, cm::Input{east, seq});
  room.lobby.receive(kAnn, cm::Input{east, 0});
  room.lobby.step({});
  room.lobby.step({});
  EXPECT_EQ(me(kBob, Version::V5).input_seq, 1u);
  EXPECT_EQ(me(kCal, Version::V5).input_seq, std::nullopt);  // sent nothing
  EXPECT_EQ(room.snapshot_of(kBob, Version::V5).players.at(0).input_seq, std::nullopt);  // ann's
  for (int i = 0; i < 4; ++i) room.lobby.step({});
  EXPECT_EQ(me(kBob, Version::V5).input_seq, 2u);
  EXPECT_THAT(room.metrics.render(), HasSubstr("tarvex_input_queue_repeats_total 3"));
}

}  // namespace
}  // namespace tarvex::server::rooms
