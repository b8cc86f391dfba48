// The own movement predicted through the real network: the real tarvex-server behind
// tarvex-latency, a whole 60 s match against bots and a player who never moves, and the App
// driven by keys and mouse as a player would (walking, sprinting, chasing that player or the
// nearest bot, firing, standing still and then pressing a key), paced by the wall clock as the
// real frame loop is (tests/server/prediction_player.hpp). Each test plays one match through to
// its result, so each takes a little over a minute.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/content/builtin.hpp"
#include "core/versus/moving.hpp"
#include "tests/server/prediction_fixture.hpp"
#include "tests/server/prediction_player.hpp"

namespace tarvex::testing {
namespace {

using namespace std::chrono_literals;
using playing::Figures;
using playing::kStanding;
using playing::largest;
using playing::percentile;
using playing::Player;

struct Through {
  int delay_ms = 75;
  int jitter_ms = 0;
  float fps = 60.0f;
};

struct Played {
  Figures figures;
  double repeats = 0.0, drops = 0.0;
};

// One 60 s match of the host's App through tarvex-latency, a player who stands still all match
// (straight to the server) and two bots.
std::optional<Played> play(const Through& how) {
  TempDir dir;
  const auto data = dir.path() / "data";
  const auto token = make_session(data, "Hosty");
  const auto standing_token = make_session(data, std::string(kStanding));
  EXPECT_TRUE(token && standing_token);
  if (!token || !standing_token) return std::nullopt;
  ServerProcess server(data, {"--bots", "--match-seconds", "60"});
  EXPECT_TRUE(server.started());
  if (!server.started()) return std::nullopt;
  Latency latency(dir, server.port(), how.delay_ms, how.jitter_ms);
  EXPECT_FALSE(latency.url().empty()) << latency.log();
  if (latency.url().empty()) return std::nullopt;

  TempDir home;
  AppDriver d(options(latency.url(), RoomAction{RoomAction::Create{2}}, false),
              store_with(home, latency.url(), *token));
  // From the start, so that the inputs of the first frames of the match come at the step rate.
  d.follow_wall_clock(1.0f / how.fps);
  EXPECT_TRUE(d.run_until([&] { return !d.outside().lines.empty(); })) << shown(d);
  if (d.outside().lines.empty()) return std::nullopt;
  online::GameConnection standing =
      online::GameConnection::open(server.url(), *standing_token, net::Version::V4);
  standing.send(client_message::JoinRoom{d.outside().lines.front().substr(11)});
  std::jthread drain([&standing](const std::stop_token& stop) {
    while (!stop.stop_requested()) (void)standing.events().recv_for(50ms);
  });
  EXPECT_TRUE(d.run_until([&] { return d.shows(kStanding) && d.shows("Start the match"); }))
      << shown(d);
  EXPECT_TRUE(d.click("Start the match"));
  EXPECT_TRUE(d.run_until([&] { return match_of(d) && d.shows("FIRST TO 15"); }, 30s)) << shown(d);
  if (!match_of(d) || !match_of(d)->predicting()) {
    ADD_FAILURE() << "the match is not predicted";
    return std::nullopt;
  }
  Player player(d, how.fps, builtin::movement().value());
  EXPECT_TRUE(player.play_to_the_result()) << shown(d);
  Played out{player.figures()};
  out.repeats = metric(server.url(), "tarvex_input_queue_repeats_total");
  out.drops = metric(server.url(), "tarvex_input_queue_drops_total");
  const Figures& f = out.figures;
  std::cout << fmt::format(
      "[ figures  ] {} ms each way, jitter {} ms, {} frames a second, {} frames: {} acknowledged "
      "inputs compared, worst {:.5f} m; corrections (px) away p99 {:.3f} max {:.3f} ({}), by a "
      "standing body max {:.3f} ({}), by a moving one {}, all p99 {:.3f}; worst jump beyond "
      "sprinting {:.4f} m ({:.4f} m away from moving bodies); {} respawns; {} of {} presses moved "
      "the first frame; server queue "
      "repeats {} drops {}\n",
      how.delay_ms, how.jitter_ms, how.fps, f.frames, f.compared, f.worst_error,
      percentile(f.away, 0.99), largest(f.away), f.away.size(), largest(f.by_standing),
      f.by_standing.size(), f.by_moving, percentile(f.all, 0.99), f.worst_jump, f.worst_jump_away,
      f.respawns, f.moved_at_once, f.presses, out.repeats, out.drops);
  for (const auto& n : f.notes) std::cout << n << "\n";
  return out;
}

TEST(PredictionThroughLatency, At75MsEachWayThePredictionIsTheServersOwnStep) {
  const auto played = play({75, 0, 60.0f});
  ASSERT_TRUE(played);
  const Figures& f = played->figures;
  EXPECT_GT(f.compared, 600u);  // of some 3,600 inputs; the rest were near bots or respawns
  EXPECT_LE(f.worst_error, 0.01f);
  for (const std::string& miss : f.misses) ADD_FAILURE() << miss;
  EXPECT_LE(largest(f.away), 1.0);
  EXPECT_LE(largest(f.by_standing), 4.0);
  // A press waits for a still moment with the player up and settled; bots that knock it down
  // often can take most of the six such moments of a match.
  EXPECT_GE(f.presses, 1);
  EXPECT_EQ(f.moved_at_once, f.presses);
}

TEST(PredictionThroughLatency, WithJitterCorrectionsStaySmallAndTheBodyNeverLeaps) {
  const auto played = play({75, 20, 144.0f});
  ASSERT_TRUE(played);
  const Figures& f = played->figures;
  EXPECT_LE(percentile(f.all, 0.99), 4.0);
  // Near bots too: only a respawn may move the body farther in one frame.
  EXPECT_LE(f.worst_jump, builtin::movement().value().sprint_speed * versus::kStepTime);
  // A press waits for a still moment with the player up and settled; bots that knock it down
  // often can take most of the six such moments of a match.
  EXPECT_GE(f.presses, 1);
  EXPECT_EQ(f.moved_at_once, f.presses);
}

}  // namespace
}  // namespace tarvex::testing
