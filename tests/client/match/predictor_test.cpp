#include "client/match/predictor.hpp"
#include "client/match/input_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include "core/content/builtin.hpp"
#include "core/rng.hpp"
#include "core/rules/bodies.hpp"
#include "core/versus/team_match.hpp"

namespace tarvex::prediction {
namespace {

constexpr PlayerId kMe = 1, kOther = 2, kAlly = 3;
// One pixel of the default 800-pixel-high window, which shows 26 m of floor from top to bottom.
constexpr float kPixel = 26.0f / 800.0f;

MapDef hangar() {
  return builtin::map("hangar").value();
}
MovementParams tuning() {
  return builtin::movement().value();
}

versus::TeamMatch match() {
  // The ally stands still on the spawn beside the own player's, in the way of its walk.
  const std::vector<versus::Entrant> players = {
      {kMe, "me", Team::Red}, {kAlly, "ally", Team::Red}, {kOther, "other", Team::Blue}};
  return versus::TeamMatch::create(hangar(), builtin::weapons().value(), tuning(), players, Rng(1))
      .value();
}

// Legs of walking that push into and slide past the ally standing beside the start, then run
// into the shell, the base's flank walls, crates and the helicopter, then a stretch of changing
// directions; the aim circles the body, and now and then an input is not a number, which the match
// answers by keeping its last good values.
InputState scripted(std::uint64_t step, Vec2 at, Rng& rng, Vec2& wander) {
  struct Leg {
    std::uint64_t until;
    Vec2 axis;
    bool sprint;
  };
  static const Leg legs[] = {
      {40, {1.0f, 0.0f}, false},   {70, {1.0f, -0.4f}, false},  {130, {-1.0f, 0.0f}, false},
      {220, {-1.0f, 1.0f}, true},  {330, {1.0f, 0.0f}, true},   {470, {0.0f, -1.0f}, true},
      {590, {1.0f, -0.3f}, false}, {710, {-0.2f, -1.0f}, true}, {830, {-1.0f, 0.0f}, true},
      {970, {0.4f, 1.0f}, false},  {1070, {1.0f, 1.0f}, true},
  };
  InputState in;
  const auto a = static_cast<float>(step) * 0.07f;
  in.aim_at = at + Vec2{3.0f * std::cos(a), 3.0f * std::sin(a)};
  bool scripted_leg = false;
  for (const Leg& leg : legs) {
    if (step < leg.until) {
      in.move_axis = leg.axis;
      in.sprint = leg.sprint;
      scripted_leg = true;
      break;
    }
  }
  if (!scripted_leg) {
    if (step % 45 == 0)
      wander = {static_cast<float>(rng.signed_unit()) * 1.5f,
                static_cast<float>(rng.signed_unit()) * 1.5f};
    in.move_axis = wander;  // longer than 1 at times, which the match scales down
    in.sprint = step % 90 < 50;
  }
  if (step % 97 == 13) in.aim_at = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
  if (step % 89 == 40) in.move_axis = {std::numeric_limits<float>::infinity(), 1.0f};
  return in;
}

// What a real server does with a numbered input: one `control` and one `step` of the match for
// each, a snapshot every other step, each reaching the client a round trip of 150 ms later (9
// steps). The predictor's position after every input equals the match's after the same input.
TEST(Predictor, PredictsTheMatchsOwnPositionExactlyInputForInput) {
  versus::TeamMatch m = match();
  Predictor predictor(m.map(), tuning());
  Rng rng(11);
  Vec2 wander;
  struct InFlight {
    PlayerState me;
    std::uint64_t seq;
    std::uint64_t due;
  };
  std::deque<InFlight> in_flight;
  float worst_gap = 0.0f, worst_correction = 0.0f;
  std::size_t corrections = 0, held_up = 0, against_ally = 0;
  constexpr std::uint64_t kRoundTrip = 9;
  constexpr std::uint64_t kSteps = 1800;  // thirty seconds

  // The first snapshot, before any input, as a started match sends it.
  predictor.receive(m.player(kMe).value(), std::nullopt);
  for (std::uint64_t seq = 0; seq < kSteps; ++seq) {
    const PlayerState before = m.player(kMe).value();
    const InputState in = scripted(seq, before.position, rng, wander);
    predictor.sent({seq, in});
    m.control(kMe, in);
    m.step();
    if (seq % 2 == 1) in_flight.push_back({m.player(kMe).value(), seq, seq + kRoundTrip});
    while (!in_flight.empty() && in_flight.front().due <= seq) {
      predictor.receive(in_flight.front().me, in_flight.front().seq);
      in_flight.pop_front();
    }
    const Vec2 others[] = {m.player(kAlly)->position, m.player(kOther)->position};
    const auto drawn = predictor.frame(static_cast<double>(seq) / 60.0, in, 0.0f, others);
    ASSERT_TRUE(drawn);
    ASSERT_TRUE(drawn->alive);
    if (drawn->correction) {
      ++corrections;
      worst_correction = std::max(worst_correction, length(*drawn->correction));
    }
    const PlayerState truth = m.player(kMe).value();
    const bool asked = std::isfinite(in.move_axis.x) && length(in.move_axis) > 0.5f;
    if (asked && length(truth.position - before.position) < 0.5f * tuning().walk_speed / 60.0f) {
      ++held_up;
    }
    if (length(truth.position - others[0]) < bodies::kKeepApart + 0.01f) ++against_ally;
    const versus::Pose predicted = predictor.predicted().value();
    const float gap = length(predicted.position - truth.position);
    worst_gap = std::max(worst_gap, gap);
    ASSERT_LE(gap, 0.01f) << "input " << seq << " at (" << truth.position.x << ", "
                          << truth.position.z << ")";
    EXPECT_LE(length(predicted.facing - truth.aim), 1e-5f) << "input " << seq;
    EXPECT_LE(predictor.unacknowledged(), kRoundTrip + 2);
  }
  EXPECT_GT(corrections, kSteps / 3);
  EXPECT_LE(worst_correction, kPixel);
  EXPECT_GT(held_up, 100u);  // the script does run into things, and stays pressed to them
  EXPECT_GT(against_ally, 10u);
  RecordProperty("worst_gap_m", std::to_string(worst_gap));
}

PlayerState standing(Vec2 at, bool alive = true) {
  PlayerState p;
  p.id = kMe;
  p.position = at;
  p.aim = {0.0f, 1.0f};
  p.alive = alive;
  return p;
}

// Open floor in the hangar's middle third, clear of every piece within a few metres.
constexpr Vec2 kOpen{-8.0f, -4.0f};

TEST(Predictor, CorrectionsEaseOutWithinATenthAndFarJumpsSnap) {
  Predictor predictor(hangar(), tuning());
  EXPECT_FALSE(predictor.frame(0.0, {}, 0.0f, {}));  // nothing before a snapshot
  predictor.receive(standing(kOpen), std::nullopt);
  const auto first = predictor.frame(1.0, {}, 0.0f, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->position, kOpen);
  EXPECT_FALSE(first->correction);  // the first snapshot corrects nothing

  // The server puts the body half a metre east: drawn where it was, then eased over 100 ms.
  predictor.receive(standing(kOpen + Vec2{0.5f, 0.0f}), std::nullopt);
  const struct {
    double at;
    float east;
  } easing[] = {{1.0, 0.0f}, {1.025, 0.125f}, {1.05, 0.25f}, {1.1, 0.5f}, {1.5, 0.5f}};
  for (const auto& e : easing) {
    const auto d = predictor.frame(e.at, {}, 0.0f, {});
    EXPECT_NEAR(d->position.x - kOpen.x, e.east, 1e-4f) << e.at;
    EXPECT_EQ(d->correction.has_value(), e.at == 1.0) << e.at;
    if (d->correction) {
      EXPECT_NEAR(d->correction->x, 0.5f, 1e-6f);
    }
  }

  // A second correction while one is easing out goes on from where the body is drawn.
  predictor.receive(standing(kOpen + Vec2{1.0f, 0.0f}), std::nullopt);
  EXPECT_NEAR(predictor.frame(2.0, {}, 0.0f, {})->position.x - kOpen.x, 0.5f, 1e-4f);
  predictor.receive(standing(kOpen + Vec2{1.5f, 0.0f}), std::nullopt);
  EXPECT_NEAR(predictor.frame(2.05, {}, 0.0f, {})->position.x - kOpen.x, 0.75f, 1e-4f);
  EXPECT_NEAR(predictor.frame(2.15, {}, 0.0f, {})->position.x - kOpen.x, 1.5f, 1e-4f);

  // Beyond the snap distance, the body is drawn at the new place at once.
  const Vec2 far = kOpen + Vec2{1.5f + kSnapDistance + 0.1f, 0.0f};
  predictor.receive(standing(far), std::nullopt);
  const auto snapped = predictor.frame(3.0, {}, 0.0f, {});
  EXPECT_EQ(snapped->position, far);
  EXPECT_NEAR(snapped->correction->x, kSnapDistance + 0.1f, 1e-5f);
}

TEST(Predictor, DownNothingIsPredictedAndTheRespawnIsDrawnAtOnce) {
  Predictor predictor(hangar(), tuning());
  InputState east;
  east.move_axis = {1.0f, 0.0f};
  predictor.receive(standing(kOpen), std::nullopt);
  predictor.frame(0.0, {}, 0.0f, {});
  for (std::uint64_t seq = 0; seq < 10; ++seq) predictor.sent({seq, east});
  predictor.receive(standing(kOpen, false), 2);
  const auto down = predictor.frame(0.1, east, 0.5f, {});
  EXPECT_FALSE(down->alive);
  EXPECT_EQ(down->position, kOpen);
  EXPECT_FALSE(predictor.predicted());

  const Vec2 spawn{-2.5f, -19.0f};
  predictor.receive(standing(spawn), 9);
  const auto back = predictor.frame(0.2, {}, 0.0f, {});
  EXPECT_TRUE(back->alive);
  EXPECT_EQ(back->position, spawn);
  EXPECT_FALSE(back->correction);
}

TEST(Predictor, TheFrameRunsThePartStepWithHeldControlsAndAimsAtOnce) {
  Predictor predictor(hangar(), tuning());
  predictor.receive(standing(kOpen), std::nullopt);
  InputState east;
  east.move_axis = {1.0f, 0.0f};
  east.aim_at = kOpen + Vec2{0.0f, -5.0f};
  predictor.sent({0, east});
  const float step = tuning().walk_speed / 60.0f;
  const auto d = predictor.frame(0.0, east, 0.5f, {});
  EXPECT_NEAR(d->position.x - kOpen.x, 1.5f * step, 1e-5f);
  EXPECT_NEAR(predictor.predicted()->position.x - kOpen.x, step, 1e-5f);

  // Aim turns the body in the frame it moves, before any input carries it.
  InputState aim_south = east;
  aim_south.aim_at = kOpen + Vec2{0.0f, 5.0f};
  const auto turned = predictor.frame(0.01, aim_south, 0.6f, {});
  EXPECT_GT(turned->facing.z, 0.95f);  // it faced north, toward -z, a moment ago

  // Another body in the way stops the part step as it stops a whole one.
  const Vec2 blocker = kOpen + Vec2{step + 0.6f, 0.0f};
  const auto blocked = predictor.frame(0.02, east, 0.9f, {&blocker, 1});
  EXPECT_LE(blocked->position.x, blocker.x - 0.6f + 1e-5f);
}

// Sprinting east, then turning west in one frame, at frame rates on and off the step clock:
// the drawn body never leaps more than a sprinting step, yet moves in the frame of the press.
TEST(Predictor, TurningOnTheSpotNeverLeapsAndAPressMovesAtOnce) {
  const float sprint_step = tuning().sprint_speed / 60.0f;
  for (const double rate : {60.0, 144.0, 240.0}) {
    for (const int turn_frame : {20, 21, 22, 23}) {
      SCOPED_TRACE(::testing::Message() << rate << " fps, turning at frame " << turn_frame);
      Predictor predictor(hangar(), tuning());
      InputClock clock;
      predictor.receive(standing(kOpen), std::nullopt);
      predictor.frame(0.0, {}, 0.0f, {});
      std::optional<Vec2> before;
      float farthest = 0.0f;
      for (int f = 1; f < 60; ++f) {
        const double now = f / rate;
        InputState in;
        in.sprint = true;
        in.aim_at = kOpen + Vec2{0.0f, -5.0f};
        in.move_axis = {f < 3 ? 0.0f : (f < turn_frame ? 1.0f : -1.0f), 0.0f};
        for (const StepInput& step : clock.frame(now, in)) predictor.sent(step);
        const auto d = predictor.frame(now, in, clock.fraction(), {});
        ASSERT_TRUE(d);
        const Vec2 at = d->position;
        if (before) {
          farthest = std::max(farthest, length(at - *before));
          if (f == 3) {
            EXPECT_GT(at.x, before->x);  // the press moves it at once
          }
          if (f == turn_frame) {
            EXPECT_LT(at.x, before->x);  // and so does the turn
          }
        }
        before = at;
      }
      EXPECT_LE(farthest, sprint_step);
    }
  }
}

TEST(Predictor, KeepsAtMostTwoSecondsOfInputs) {
  Predictor predictor(hangar(), tuning());
  predictor.receive(standing(kOpen), std::nullopt);
  for (std::uint64_t seq = 0; seq < 300; ++seq) predictor.sent({seq, {}});
  EXPECT_EQ(predictor.unacknowledged(), kMostUnacknowledged);
  predictor.acknowledge(250);
  EXPECT_EQ(predictor.unacknowledged(), 49u);
  predictor.reset();
  EXPECT_EQ(predictor.unacknowledged(), 0u);
  EXPECT_FALSE(predictor.frame(0.0, {}, 0.0f, {}));
}

}  // namespace
}  // namespace tarvex::prediction
