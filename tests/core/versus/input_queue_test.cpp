// Players whose inputs are numbered and queued: one applied a step, in order, with the queue's
// bounds, and the acknowledgement and shot numbers the snapshots carry.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/versus/team_match.hpp"
#include "team_match_bots.hpp"

namespace tarvex::versus {
namespace {

using namespace bots;

constexpr float kWalkStep = 4.5f / 60.0f;

// Red queues its inputs; Blue is paced as today.
TeamMatch queued_match() {
  TeamMatch m = match({{kRed, "ann", Team::Red, InputPacing::Queued}, {kBlue, "bob", Team::Blue}});
  for (int i = 0; i < 30; ++i) m.step();  // the first weapon is drawn
  m.snapshot();
  return m;
}

InputState east(bool press = false) {
  InputState in;
  in.move_axis = {1.0f, 0.0f};
  in.aim_at = {10.0f, -19.0f};
  in.fire_pressed = press;
  in.fire_held = press;
  return in;
}

TEST(QueuedInputs, OneAStepInOrderThenHeldControlsWithoutPresses) {
  TeamMatch m = queued_match();
  const Vec2 start = m.player(kRed)->position;
  const auto x_moved = [&] { return (m.player(kRed)->position - start).x / kWalkStep; };

  m.queue(kRed, east(), 0);
  m.step();  // the queue is still filling
  EXPECT_NEAR(x_moved(), 0.0f, 1e-4f);
  EXPECT_EQ(m.player(kRed)->input_seq, std::nullopt);

  m.queue(kRed, east(true), 1);  // a click
  InputState bad = east();
  bad.move_axis = {NAN, 0.0f};  // checked as today's controls: the last good axis stays
  m.queue(kRed, bad, 2);
  std::vector<std::optional<std::uint64_t>> acks;
  std::vector<std::optional<std::uint64_t>> shots;
  for (int i = 0; i < 5; ++i) {
    m.step();
    const Snapshot s = m.snapshot();
    acks.push_back(m.player(kRed)->input_seq);
    for (const auto& shot : events_of<match_event::Shot>(s)) shots.push_back(shot.seq);
  }
  EXPECT_EQ(acks, (std::vector<std::optional<std::uint64_t>>{0, 1, 2, 2, 2}));
  EXPECT_NEAR(x_moved(), 5.0f, 1e-3f);  // held controls go on being applied
  // One shot, numbered by the input that clicked; the repeats never click again.
  EXPECT_EQ(shots, (std::vector<std::optional<std::uint64_t>>{1}));
  const InputTally tally = m.take_input_tally();
  EXPECT_EQ(tally.repeats, 2u);
  EXPECT_EQ(tally.drops, 0u);
  EXPECT_EQ(m.take_input_tally().repeats, 0u);
  // The player paced by its latest controls is never acknowledged.
  EXPECT_EQ(m.player(kBlue)->input_seq, std::nullopt);
}

TEST(QueuedInputs, AFullQueueLosesItsOldest) {
  TeamMatch m = queued_match();
  for (std::uint64_t seq = 0; seq < kInputQueueMost + 3; ++seq) m.queue(kRed, east(), seq);
  EXPECT_EQ(m.take_input_tally().drops, 3u);
  m.step();
  EXPECT_EQ(m.player(kRed)->input_seq, 3u);
  for (std::size_t i = 1; i < kInputQueueMost; ++i) m.step();
  EXPECT_EQ(m.player(kRed)->input_seq, kInputQueueMost + 2);
  EXPECT_EQ(m.take_input_tally().repeats, 0u);
}

TEST(QueuedInputs, EachPacingTakesOnlyItsOwnCalls) {
  TeamMatch m = queued_match();
  const Vec2 red = m.player(kRed)->position, blue = m.player(kBlue)->position;
  m.control(kRed, east());
  m.queue(kBlue, east(), 0);
  m.queue(kBlue, east(), 1);
  m.step();
  EXPECT_EQ(m.player(kRed)->position, red);
  EXPECT_EQ(m.player(kBlue)->position, blue);
  // A player that joins later, or takes a seat, starts unacknowledged.
  ASSERT_TRUE(m.add_player({9, "cal", Team::Blue, InputPacing::Queued}));
  EXPECT_EQ(m.player(9)->input_seq, std::nullopt);
}

}  // namespace
}  // namespace tarvex::versus
