// The client reads what the team match writes: a running 4 v 4 goes through the protocol's
// encoder and the client's own reader, and the online match builds its scene from it.
#include <gtest/gtest.h>

#include "client/match/online_match.hpp"
#include "tests/core/versus/team_match_bots.hpp"

namespace tarvex::versus {
namespace {

using namespace bots;

// Red 1-4 against Blue 5-8, each hunting its opposite number, until a snapshot with bullets in
// flight and several kinds of events.
std::pair<Snapshot, Snapshot> running_four_v_four() {
  std::vector<Entrant> players;
  for (PlayerId id = 1; id <= 8; ++id) {
    players.push_back({id, "player " + std::to_string(id), id <= 4 ? Team::Red : Team::Blue});
  }
  TeamMatch m = match(players, 21);
  std::vector<Navigator> navs(8, Navigator(m.map()));  // each keeps its own goal's distances
  Snapshot previous, latest;
  for (std::uint64_t step = 0; step < 60 * 120; ++step) {
    for (PlayerId id = 1; id <= 8; ++id) {
      m.control(id, hunt(m, navs[id - 1], id, id <= 4 ? id + 4 : id - 4, step));
    }
    m.step();
    if (step % 2 == 0) continue;  // a snapshot every other step
    previous = std::move(latest);
    latest = m.snapshot();
    const bool kills = !events_of<match_event::Kill>(latest).empty();
    if (step > 60 * 10 && kills && !latest.bullets.empty()) break;
  }
  return {previous, latest};
}

TEST(TeamSnapshot, TheClientReadsItBackAndBuildsItsScene) {
  const auto [previous, latest] = running_four_v_four();
  ASSERT_FALSE(latest.bullets.empty());
  ASSERT_FALSE(latest.events.empty());
  ASSERT_EQ(latest.players.size(), 8u);

  for (const Snapshot& s : {previous, latest}) {
    const auto text = net::encode(ServerMessage{server_message::Snapshot{s}});
    ASSERT_TRUE(text) << text.error();
    const auto back = net::decode_server_message(*text);
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(std::holds_alternative<server_message::Snapshot>(*back));
    EXPECT_EQ(std::get<server_message::Snapshot>(*back).snapshot, s);
  }

  constexpr PlayerId kYou = 1;
  online_match::OnlineMatch online(kYou, hangar(), arsenal());
  std::vector<heard::Sound> sounds;
  online.receive(previous, 10.0, sounds);
  const auto cues = online.receive(latest, 10.0 + 1.0 / 30.0, sounds);
  EXPECT_FALSE(cues.empty());
  const auto scene = online.scene(10.0 + 1.0 / 30.0);
  ASSERT_TRUE(scene);
  const PlayerState& me = latest.players[0];
  EXPECT_EQ(scene->eye, me.position);
  EXPECT_EQ(scene->me.has_value(), me.alive);
  const auto others_alive = std::count_if(latest.players.begin() + 1, latest.players.end(),
                                          [](const PlayerState& p) { return p.alive; });
  EXPECT_EQ(scene->bodies.size(), static_cast<std::size_t>(others_alive));
  EXPECT_EQ(scene->bullets.size(), latest.bullets.size());
  EXPECT_EQ(scene->weapon, me.weapon);
  EXPECT_EQ(scene->slot, me.slot);
  ASSERT_TRUE(scene->score);
  EXPECT_EQ(scene->score->red_kills, latest.red_kills);
  EXPECT_EQ(scene->score->blue_kills, latest.blue_kills);
  EXPECT_EQ(scene->score->time_left, latest.time_left);
}

}  // namespace
}  // namespace tarvex::versus
