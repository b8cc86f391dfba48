// Rooms with bots in the empty seats, against the real server started with --bots.
#include <algorithm>
#include <array>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/app/options.hpp"
#include "tests/server/game_fixture.hpp"

namespace tarvex::testing {
namespace {

using ::testing::HasSubstr;

// Clients talk to the server by messages, and room states and snapshots queue up for each client
// until it reads them. A test that wants the effect of its latest step therefore has to read past
// the older ones.
class Bots : public Game {
 protected:
  Bots() {
    options = {"--bots"};
    seconds = "30";
  }
  // The next room state whose players satisfy `pred`, skipping older ones.
  template <typename Pred>
  static RoomState room_until(const Client& client, Pred pred) {
    RoomState room;
    do {
      // An empty code counts as no room state and ends the wait, so the room returned then need
      // not satisfy `pred`.
      room = room_of(client);
    } while (!room.code.empty() && !pred(room));
    return room;
  }
  // The next snapshot that holds the match's result, or nothing within `limit`.
  static std::optional<Snapshot> result_of(const Client& client, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      const auto s = client->next_of<sm::Snapshot>(std::chrono::seconds(5));
      if (!s) return std::nullopt;
      if (s->snapshot.result) return s->snapshot;
    }
    return std::nullopt;
  }
};

// Tells a bot by its name alone. The space belongs to the prefix, so a human called Botany would
// not count.
std::size_t bots_in(const RoomState& room) {
  return static_cast<std::size_t>(std::ranges::count_if(
      room.players, [](const RoomPlayer& p) { return p.name.starts_with("Bot "); }));
}

TEST_F(Bots, ALoneHostPlaysAFullRoomAgainstSevenBots) {
  auto ann = player("Ann");
  // The 4 is the size of one team, which gives 8 seats: Ann and seven bots.
  ann->send(cm::CreateRoom{4});
  const RoomState room = room_of(ann);
  ASSERT_EQ(room.players.size(), 8u);
  EXPECT_EQ(room.players[0], (RoomPlayer{"Ann", Team::Red, true}));
  std::array<int, 2> per_team{};
  for (std::size_t i = 1; i < room.players.size(); ++i) {
    const RoomPlayer& p = room.players[i];
    EXPECT_TRUE(p.name.starts_with("Bot ")) << p.name;
    EXPECT_FALSE(p.host);
    // Index 0 counts Red and 1 counts Blue. Ann holds one of the four Red seats, which leaves 3
    // bots there and 4 on Blue.
    ++per_team[p.team == Team::Red ? 0 : 1];
  }
  EXPECT_EQ(per_team, (std::array<int, 2>{3, 4}));
  EXPECT_THAT(metrics(), HasSubstr("tarvex_bots 7"));

  ann->send(cm::StartMatch{});
  const auto started = ann->next_of<sm::MatchStarted>();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->you, 1u);
  // The bots walk out of their bases: three seconds in, every one has left its spawn.
  std::optional<Snapshot> first, later;
  while (!later) {
    const auto s = ann->next_of<sm::Snapshot>();
    ASSERT_TRUE(s);
    if (!first) first = s->snapshot;
    // Measures by the match clock, which runs down, and not by wall time: if the first snapshot
    // has 30.0 s left, the first one below 27.0 s is taken.
    if (s->snapshot.time_left < first->time_left - 3.0f) later = s->snapshot;
  }
  ASSERT_EQ(later->players.size(), 8u);
  // Starts at 1 to leave out Ann, who sends no movement. Players are paired by index, so both
  // snapshots must list them in the same order.
  for (std::size_t i = 1; i < 8; ++i) {
    EXPECT_GT(length(later->players[i].position - first->players[i].position), 1.0f)
        << later->players[i].name;
  }
}

TEST_F(Bots, HumansTakeBotSeatsAndBotsTakeTheSeatsHumansLeave) {
  auto ann = player("Ann");
  auto ben = player("Ben");
  auto cal = player("Cal");
  auto dee = player("Dee");
  auto eve = player("Eve");
  ann->send(cm::CreateRoom{2});
  const RoomState created = room_of(ann);
  ASSERT_EQ(created.players.size(), 4u);
  EXPECT_EQ(bots_in(created), 3u);

  // Each joins the team with fewer humans, Red on a tie; humans are listed first.
  const std::array<std::pair<Client, Team>, 3> joins{
      {{ben, Team::Blue}, {cal, Team::Red}, {dee, Team::Blue}}};
  // Ann already sits on Red, so the humans stand 1 to 0. Ben evens it on Blue, Cal gets Red on the
  // tie, and Dee gets Blue at 2 to 1.
  std::size_t humans = 1;
  for (const auto& [client, team] : joins) {
    client->send(cm::JoinRoom{created.code});
    const RoomState room = room_of(client);
    ++humans;
    ASSERT_EQ(room.players.size(), 4u);
    // Humans come before bots, so the newcomer is the last human, at index humans - 1. The room
    // stays at 4 seats while the bots fall to 2, 1 and 0.
    EXPECT_EQ(room.players[humans - 1].team, team);
    EXPECT_EQ(bots_in(room), 4 - humans);
    for (std::size_t i = 0; i < humans; ++i) EXPECT_FALSE(room.players[i].name.starts_with("Bot "));
  }
  // Four humans hold all four seats and no bot is left to give way, so a fifth is refused.
  eve->send(cm::JoinRoom{created.code});
  EXPECT_EQ(error_of(eve), "the room is full");

  // Before the match a leaving human's seat goes back to a bot.
  dee->send(cm::LeaveRoom{});
  RoomState room = room_until(ann, [](const RoomState& r) { return bots_in(r) == 1; });
  EXPECT_EQ(room.players.back().team, Team::Blue);

  ann->send(cm::StartMatch{});
  ASSERT_TRUE(ann->next_of<sm::MatchStarted>());
  const auto first = ben->next_of<sm::Snapshot>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->snapshot.players.size(), 4u);

  // During the match, too, and the newcomer plays.
  ben->send(cm::LeaveRoom{});
  room = room_until(ann, [](const RoomState& r) { return bots_in(r) == 2; });
  EXPECT_TRUE(room.playing);
  std::optional<Snapshot> with_newcomer;
  // Snapshots sent before Ben left may still be queued for Ann and still list him, so read on to
  // the first one without his name.
  while (!with_newcomer) {
    const auto s = ann->next_of<sm::Snapshot>();
    ASSERT_TRUE(s);
    const auto& players = s->snapshot.players;
    if (std::ranges::none_of(players, [](const PlayerState& p) { return p.name == "Ben"; })) {
      with_newcomer = s->snapshot;
    }
  }
  // Ben's seat was Blue, so his replacement must be too: the count stays at 4 players, 2 of them
  // Blue.
  ASSERT_EQ(with_newcomer->players.size(), 4u);
  EXPECT_EQ(std::ranges::count_if(with_newcomer->players,
                                  [](const PlayerState& p) { return p.team == Team::Blue; }),
            2);

  // The last human out ends the room and its match.
  ann->send(cm::LeaveRoom{});
  cal->send(cm::LeaveRoom{});
  // Waits until the server has answered Cal's leave before asking for the metrics.
  ASSERT_TRUE(cal->next_of<sm::LeftRoom>());
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string m;
  // The gauges may lag behind the answer to Cal, so poll them for up to 10 s. The body runs at
  // least once, so the checks below have a text to report even on a timeout.
  do {
    m = metrics();
  } while (Clock::now() < deadline && (m.find("tarvex_rooms 0") == std::string::npos ||
                                       m.find("tarvex_matches_running 0") == std::string::npos));
  EXPECT_THAT(m, HasSubstr("tarvex_rooms 0"));
  EXPECT_THAT(m, HasSubstr("tarvex_matches_running 0"));
  EXPECT_THAT(m, HasSubstr("tarvex_bots 0"));
  // The room code is appended without its closing quote, so this matches the start of the log
  // entry's room value.
  EXPECT_THAT(server->log(), HasSubstr(R"("event":"room_closed","room":")" + created.code));
}

TEST(BotOptions, SkillIsOneOfThree) {
  const auto parse = [](std::vector<std::string_view> args) {
    return server::app::parse_options(args);
  };
  const auto plain = parse({});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->bots.bots, server::rooms::Bots::Off);
  EXPECT_EQ(plain->bots.skill, bot::Skill::Normal);
  const auto on = parse({"--bots", "--bot-skill", "hard"});
  ASSERT_TRUE(on);
  EXPECT_EQ(on->bots.bots, server::rooms::Bots::On);
  EXPECT_EQ(on->bots.skill, bot::Skill::Hard);
  EXPECT_EQ(parse({"--bot-skill", "wizard"}).error(),
            "--bot-skill wants easy, normal or hard, not wizard");
  EXPECT_EQ(parse({"--bot-skill"}).error(), "--bot-skill wants a value");
  EXPECT_EQ(parse({"session", "ann", "--bots"}).error(), "unknown option --bots");
}

}  // namespace
}  // namespace tarvex::testing
