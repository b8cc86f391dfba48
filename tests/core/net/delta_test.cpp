// Version 5's deltas: a whole bot match sent as deltas rebuilds every snapshot exactly as the
// writer rounded it, whole ones after a gap included, and the reader refuses what is not one.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/bots/bot_crew.hpp"
#include "core/content/builtin.hpp"
#include "core/net/delta.hpp"
#include "core/versus/team_match.hpp"

namespace tarvex::net {
namespace {

// Every snapshot of a 4 v 4 bot match, as the server would send them.
std::vector<Snapshot> bot_match(std::uint64_t seed) {
  const MapDef map = builtin::map("hangar").value();
  const auto nav = nav::Nav::build(map);
  std::vector<versus::Entrant> roster;
  for (PlayerId id = 1; id <= 8; ++id) {
    roster.push_back({id, "Bot " + std::to_string(id), id <= 4 ? Team::Red : Team::Blue});
  }
  auto match = versus::TeamMatch::create(map, builtin::weapons().value(),
                                         builtin::movement().value(), roster, Rng(seed))
                   .value();
  bot::Crew crew(nav, bot::Skill::Normal, seed);
  for (PlayerId id = 1; id <= 8; ++id) crew.seat(id);
  std::vector<Snapshot> snapshots;
  for (std::uint64_t step = 1; !match.result(); ++step) {
    crew.drive(match);
    match.step();
    if (step % 2 == 0 || match.result()) snapshots.push_back(match.snapshot());
  }
  return snapshots;
}

class RecordedMatch : public testing::Test {
 protected:
  static void SetUpTestSuite() { match_ = bot_match(3); }
  static std::vector<Snapshot> match_;
};
std::vector<Snapshot> RecordedMatch::match_;

TEST_F(RecordedMatch, DeltasInOrderRebuildEverySnapshotExactly) {
  ASSERT_GT(match_.size(), 300u);
  DeltaReader reader;
  std::optional<Snapshot> sent;
  std::size_t bytes = 0;
  std::size_t whole = 0;
  std::size_t bullets = 0;
  for (std::size_t i = 0; i < match_.size(); ++i) {
    SCOPED_TRACE(fmt::format("snapshot {}", i));
    const Snapshot rounded = wire_rounded(match_[i]);
    // Every so often the writer starts over, as after snapshots merged for a slow member.
    if (i % 97 == 50) sent.reset();
    if (!sent) ++whole;
    const auto text = encode_delta(sent ? &*sent : nullptr, rounded);
    ASSERT_TRUE(text);
    ASSERT_TRUE(is_delta(*text));
    bytes += text->size();
    const auto message = reader.read(*text, Version::V5);
    ASSERT_TRUE(message) << message.error() << "\n" << *text;
    const auto* rebuilt = std::get_if<server_message::Snapshot>(&*message);
    ASSERT_NE(rebuilt, nullptr);
    ASSERT_EQ(rebuilt->snapshot, rounded) << *text;
    bullets += rounded.bullets.size();
    sent = rounded;
    sent->events.clear();
  }
  EXPECT_GT(whole, 5u);
  EXPECT_GT(bullets, match_.size());  // the match did fire
  RecordProperty("mean_delta_bytes", static_cast<int>(bytes / match_.size()));
}

TEST_F(RecordedMatch, RoundingIsWithinItsStepsAndStable) {
  for (const Snapshot& s : match_) {
    const Snapshot rounded = wire_rounded(s);
    ASSERT_EQ(wire_rounded(rounded), rounded);
    ASSERT_EQ(rounded.events, s.events);
    for (std::size_t i = 0; i < s.players.size(); ++i) {
      const PlayerState& was = s.players[i];
      const PlayerState& now = rounded.players[i];
      ASSERT_LE(std::abs(now.position.x - was.position.x), 0.5f / kPositionSteps);
      ASSERT_LE(std::abs(now.position.z - was.position.z), 0.5f / kPositionSteps);
      if (length(was.aim) > 0.5f) {
        // Half a turn step, with room for the reals' own rounding.
        ASSERT_LE(length(now.aim - was.aim), 3.1416f / kTurnSteps + 1e-5f);
      }
    }
  }
}

PlayerState ann() {
  PlayerState p;
  p.id = 4;
  p.name = "ann";
  p.position = {1.0f, 2.0f};
  p.aim = {1.0f, 0.0f};
  return p;
}

TEST(Delta, OneChangedFieldIsAllThatTravels) {
  Snapshot base;
  base.time_left = 100.0f;
  base.players.push_back(ann());
  base.players.back().input_seq = 10;
  base = wire_rounded(base);
  Snapshot next = base;
  next.players[0].ammo = 7;
  next.players[0].input_seq = 12;
  EXPECT_EQ(encode_delta(&base, next).value(),
            R"({"type":"delta","seqs":[4,2],"players":[{"id":4,"ammo":7}]})");
  next.players[0].position = {1.5f, -0.25f};
  next.players[0].aim = delta_detail::facing_of(1024);
  next.players[0].reload_progress = 0.5f;
  EXPECT_EQ(
      encode_delta(&base, next).value(),
      R"({"type":"delta","moved":[4,1536,-256,1024],"seqs":[4,2],"players":[{"id":4,"ammo":7,"reload_progress":0.5}]})");
}

TEST(Delta, TheDocumentsExampleMeansWhatItSays) {
  constexpr std::string_view kExample =
      R"({"type":"delta","time_left":118.3,"moved":[4,1536,-256,1024],"seqs":[4,2],"players":[{"id":4,"ammo":7,"reload_progress":0.5}],"ended":[1],"events":[{"Impact":{"at":[3.0,1.25]}}]})";
  std::ifstream in(std::string(TARVEX_SOURCE_DIR) + "/docs/protocol.md");
  std::stringstream document;
  document << in.rdbuf();
  ASSERT_NE(document.str().find(kExample), std::string::npos);

  Snapshot base;
  base.players.push_back(ann());
  base.players.back().input_seq = 10;
  base.bullets = {{{0.0f, 0.0f}, {1.0f, 0.0f}}, {{1.0f, 1.0f}, {0.0f, 1.0f}}};
  base = wire_rounded(base);
  const auto next = apply_delta(&base, kExample);
  ASSERT_TRUE(next) << next.error();
  const PlayerState& p = next->players.at(0);
  EXPECT_EQ(p.position, (Vec2{1.5f, -0.25f}));
  EXPECT_NEAR(p.aim.z, 1.0f, 1e-6f);  // south
  EXPECT_EQ(p.input_seq, 12u);
  EXPECT_EQ(p.ammo, 7u);
  EXPECT_EQ(p.reload_progress, 0.5f);
  EXPECT_EQ(p.name, "ann");  // unchanged, so not sent
  ASSERT_EQ(next->bullets.size(), 1u);
  EXPECT_EQ(next->bullets[0].position, (Vec2{3.0f, 0.0f}));  // 3 m east, one snapshot's flight
  EXPECT_EQ(next->events, (std::vector<MatchEvent>{match_event::Impact{{3.0f, 1.25f}}}));
  EXPECT_EQ(encode_delta(&base, *next).value(), kExample);  // and it is what the writer makes
}

TEST(Delta, ReaderRefusesWhatIsNotADeltaOnItsBase) {
  Snapshot base;
  base.players.push_back(ann());
  base.bullets.push_back({{1.0f, 1.0f}, {1.0f, 0.0f}});
  base = wire_rounded(base);
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"type":"delta","moved":[5,0,0,0]})", "moved: no player 5 in the snapshot"},
      {R"({"type":"delta","moved":[4,0,0]})",
       "moved: expected an array of whole numbers, 4 at a time"},
      {R"({"type":"delta","moved":[4,0,0,4096]})", "moved: facing 4096 is out of range"},
      {R"({"type":"delta","moved":[4,0,1.5,0]})", "moved[2]: expected a whole number, found 1.5"},
      {R"({"type":"delta","seqs":[4,1]})", "seqs: player 4 has no input to count on from"},
      {R"({"type":"delta","ended":[1]})",
       "ended: expected the indices of bullets in flight, ascending"},
      {R"({"type":"delta","nudged":[1,1,1,1]})",
       "nudged: expected two numbers for each of the 1 bullets kept"},
      {R"({"type":"delta","order":[4,4]})", "order: player 4 is listed twice"},
      {R"({"type":"delta","players":[{"ammo":1}]})", "missing key \"id\" in players[0]"},
      {R"({"type":"delta","players":[{"id":4,"team":"Green"}]})",
       "players[0].team: expected a team, found the string \"Green\""},
      {R"({"type":"delta","red_kills":-1})",
       "red_kills: expected an unsigned 32-bit integer, found -1"},
      {R"({"type":"delta","time_left":1,"time_left":2})", "duplicate key \"time_left\""},
      {R"({"type":"snapshot"})", "type: expected \"delta\", found the string \"snapshot\""},
  };
  for (const Case& c : cases) {
    const auto result = apply_delta(&base, c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_NE(result.error().find(c.error), std::string::npos) << c.text << ": " << result.error();
  }
  EXPECT_EQ(apply_delta(nullptr, R"({"type":"delta"})").error(),
            "a delta with no snapshot before it");
  const auto whole = apply_delta(nullptr, R"({"type":"delta","whole":true,"order":[2]})");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->players.size(), 1u);
}

}  // namespace
}  // namespace tarvex::net
