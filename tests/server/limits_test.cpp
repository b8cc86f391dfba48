// The game server's limits against the real process: hostile and slow clients never slow
// a match.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/server/game_fixture.hpp"

namespace tarvex::testing {
namespace {

using ::testing::HasSubstr;

// Snapshots go out 30 a second. A sanitized server on a busy machine falls behind now and then
// and catches up in a burst, so a gap between two only fails the test when the match stalled
// (a write or a member waited on): a hostile or slow client that held it up would hold it up
// for seconds, until the server gave up on that client.
constexpr auto kStall = std::chrono::milliseconds(1000);
constexpr double kLeastRate = 25.0;  // snapshots a second over the whole of a measured span

// Checks the gaps and the rate of snapshots that arrived at `arrivals`, and prints them.
void expect_steady(const std::vector<Clock::time_point>& arrivals, std::string_view what) {
  ASSERT_GE(arrivals.size(), 2u) << what;
  Clock::duration longest{};
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    longest = std::max(longest, arrivals[i] - arrivals[i - 1]);
  }
  const double span = std::chrono::duration<double>(arrivals.back() - arrivals.front()).count();
  const double rate = static_cast<double>(arrivals.size() - 1) / span;
  fmt::print("[ figures  ] {}: {} snapshots, {:.1f} a second, longest gap {:.1f} ms\n", what,
             arrivals.size(), rate, std::chrono::duration<double, std::milli>(longest).count());
  EXPECT_LT(longest, kStall) << what;
  EXPECT_GE(rate, kLeastRate) << what;
}

TEST_F(Game, HostileClientsDoNotSlowAnotherRoomsMatch) {
  auto ann = player("Ann");
  auto ben = player("Ben");
  ann->send(cm::CreateRoom{2});
  const std::string code = room_of(ann).code;
  ben->send(cm::JoinRoom{code});
  (void)room_of(ben);
  ann->send(cm::StartMatch{});
  ASSERT_TRUE(ben->next_of<sm::MatchStarted>());
  ASSERT_TRUE(ben->next_of<sm::Snapshot>());

  const auto before_silent = Clock::now();  // its 10 s begin no sooner
  auto silent = connect();                  // never says hello
  auto flooder = player("Cal");
  auto garbage = connect();
  auto oversize = player("Dee");
  auto room_maker = player("Eve");
  auto deaf_pinger = player("Fay", load::ReceiveBuffer::Small);
  deaf_pinger->pause_reading();
  const auto start = Clock::now();
  garbage->send_text("\x7f garbage");
  oversize->send_text(std::string(100 * 1024, ' '));
  InputState held;
  for (int i = 0; i < 3000; ++i) {
    held.aim_at = {static_cast<float>(i), 0.0f};
    flooder->send(cm::Input{held});
  }
  for (int i = 0; i < 5000; ++i) room_maker->send(cm::CreateRoom{2});
  // Enough pongs to fill the socket's buffers and then the server's queue.
  for (int i = 0; i < 20000; ++i) deaf_pinger->send(cm::Ping{1.0});
  // Ben's snapshots over the next two seconds keep their rate of 30 a second.
  std::vector<Clock::time_point> arrivals;
  while (Clock::now() - start < std::chrono::seconds(2)) {
    const auto r = ben->next(kStall);
    ASSERT_TRUE(r) << "nothing for Ben in " << kStall.count() << " ms";
    if (r->message && std::holds_alternative<sm::Snapshot>(*r->message)) {
      if (std::get<sm::Snapshot>(*r->message).snapshot.result) break;
      arrivals.push_back(r->at);
    }
  }
  ASSERT_NO_FATAL_FAILURE(expect_steady(arrivals, "beside hostile clients"));
  EXPECT_TRUE(closes(garbage));
  EXPECT_TRUE(closes(oversize));
  EXPECT_EQ(oversize->close_code(), 1009) << server->log();
  EXPECT_FALSE(flooder->closed());
  // Once the pong is back every input before it has been counted. At most 120 a second and the
  // newest held back were applied in each one-second window the flood spanned.
  flooder->send(cm::Ping{1.0});
  ASSERT_TRUE(flooder->next_of<sm::Pong>());
  const auto windows =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() + 2;
  const std::string page = metrics();
  const auto at = page.find("\ntarvex_inputs_dropped_total ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GE(std::stod(page.substr(at + 29)), 3000.0 - 121.0 * static_cast<double>(windows));

  // Pongs nobody reads are not kept without bound: the server gives up on the connection.
  deaf_pinger->resume_reading();
  EXPECT_TRUE(closes(deaf_pinger));

  // Silence: closed with an error after 10 s without hello.
  EXPECT_EQ(error_of(silent), "no hello within 10 seconds");
  EXPECT_TRUE(closes(silent));
  EXPECT_GE(Clock::now() - before_silent, std::chrono::seconds(9));
}

// A match lasts minutes; the HTTP layer's 30-second deadline must not reach the game.
TEST_F(Game, AConnectionOutlivesTheHttpDeadline) {
  auto ann = player("Ann");
  const auto until = Clock::now() + std::chrono::seconds(35);
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ann->send(cm::Ping{1.0});
    ASSERT_TRUE(ann->next_of<sm::Pong>());
  }
}

// Ann (Red), Ben (Blue) and Cal (Red, on a small receive buffer) in a match; Cal has been
// told it started.
class SlowMember : public Game {
 protected:
  SlowMember() { seconds = "300"; }

  void start_match() {
    ann = player("Ann");
    ben = player("Ben");
    cal = player("Cal", cal_version, load::ReceiveBuffer::Small);
    ann->send(cm::CreateRoom{2});
    const std::string code = room_of(ann).code;
    ben->send(cm::JoinRoom{code});
    (void)room_of(ben);
    cal->send(cm::JoinRoom{code});
    (void)room_of(cal);
    ann->send(cm::StartMatch{});
    ASSERT_TRUE(cal->next_of<sm::MatchStarted>());
  }

  // Cal stops reading until the server has skipped snapshots for it. Ann fires all along, so
  // that the snapshots Cal skips carry shots.
  void cal_stops_reading_while_ann_fires() {
    cal->pause_reading();
    InputState firing;
    firing.fire_held = true;
    firing.aim_at = {0.0f, -20.0f};
    const auto start = Clock::now();
    const auto skipped = [&] {
      const std::string page = metrics();
      const auto at = page.find("\ntarvex_snapshots_skipped_total ");
      return at != std::string::npos && std::stod(page.substr(at + 32)) > 0;
    };
    while (!skipped()) {
      ASSERT_LT(Clock::now() - start, std::chrono::seconds(60));
      firing.fire_pressed = !firing.fire_pressed;
      ann->send(cm::Input{firing});
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  Client ann, ben, cal;
  net::Version cal_version = net::Version::V4;
};

TEST_F(SlowMember, IsToldAndClosedWithoutSlowingTheOthers) {
  start_match();
  // The server's five seconds begin no sooner than Cal stops reading.
  const auto paused = Clock::now();
  cal->pause_reading();
  ASSERT_TRUE(ben->next_of<sm::Snapshot>());

  // Cal reads nothing: first the socket's buffers fill, then the server's queue, and five
  // seconds later the server gives up on Cal. Ben's snapshots meanwhile keep their rate.
  std::vector<Clock::time_point> arrivals;
  while (server->log().find("connection too slow") == std::string::npos) {
    ASSERT_LT(Clock::now() - paused, std::chrono::seconds(120));
    const auto r = ben->next(kStall);
    ASSERT_TRUE(r) << "nothing for Ben in " << kStall.count() << " ms";
    if (r->message && std::holds_alternative<sm::Snapshot>(*r->message)) arrivals.push_back(r->at);
  }
  const auto given_up = Clock::now() - paused;
  fmt::print("[ figures  ] Cal given up on {:.2f} s after it stopped reading\n",
             std::chrono::duration<double>(given_up).count());
  EXPECT_GE(given_up, std::chrono::seconds(5));
  // Reading again in time to hear why, before the server lets go of the socket.
  cal->resume_reading();
  EXPECT_EQ(error_of(cal), "connection too slow");
  EXPECT_TRUE(closes(cal));
  ASSERT_NO_FATAL_FAILURE(expect_steady(arrivals, "beside a member too slow to read"));
  // Too slow is no leave: as for a lost connection, the seat waits for Cal to come back.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (server->log().find(R"("event":"seat_held")") == std::string::npos &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_THAT(server->log(), HasSubstr(R"("event":"seat_held","room":")"));
}

// Every event of a snapshot, in order.
std::vector<MatchEvent> events_until_over(const Client& client) {
  std::vector<MatchEvent> events;
  while (events.empty() || !std::holds_alternative<match_event::Over>(events.back())) {
    const auto snapshot = client->next_of<sm::Snapshot>(std::chrono::seconds(5));
    if (!snapshot) break;
    for (const auto& event : snapshot->snapshot.events) {
      events.push_back(event);
      if (std::holds_alternative<match_event::Over>(event)) break;
    }
  }
  return events;
}

TEST_F(SlowMember, SkipsStatesButNeverEvents) {
  start_match();
  ASSERT_TRUE(ann->next_of<sm::MatchStarted>());
  ASSERT_NO_FATAL_FAILURE(cal_stops_reading_while_ann_fires());
  // Blue empties while Cal is behind: Red wins, and Cal must still hear of it.
  ben->send(cm::LeaveRoom{});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cal->resume_reading();
  const auto heard = events_until_over(cal);
  const auto all = events_until_over(ann);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), MatchEvent(match_event::Over{MatchResult(match_result::Won{Team::Red})}));
  EXPECT_EQ(heard, all);
  EXPECT_GT(
      std::ranges::count_if(
          all, [](const MatchEvent& e) { return std::holds_alternative<match_event::Shot>(e); }),
      0);
}

// Cal speaks version 5: the snapshot its connection merged the skipped ones into comes whole,
// and every delta before and after it applies, so Cal hears every event and ends where Ann does.
class SlowVersionFiveMember : public SlowMember {
 protected:
  SlowVersionFiveMember() { cal_version = net::Version::V5; }
};

TEST_F(SlowVersionFiveMember, GetsAWholeSnapshotAfterTheSkippedOnesAndEveryEvent) {
  start_match();
  ASSERT_TRUE(ann->next_of<sm::MatchStarted>());
  ASSERT_NO_FATAL_FAILURE(cal_stops_reading_while_ann_fires());
  ben->send(cm::LeaveRoom{});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cal->resume_reading();
  std::vector<MatchEvent> heard;
  std::size_t whole = 0;
  std::optional<Snapshot> last;
  while (heard.empty() || !std::holds_alternative<match_event::Over>(heard.back())) {
    const auto r = cal->next(std::chrono::seconds(5));
    ASSERT_TRUE(r);
    if (r->text.starts_with(R"({"type":"delta")")) {
      ASSERT_TRUE(r->message) << "a delta did not apply: " << r->text.substr(0, 200);
      if (r->text.starts_with(R"({"type":"delta","whole":true)")) ++whole;
      last = std::get<sm::Snapshot>(*r->message).snapshot;
      heard.insert(heard.end(), last->events.begin(), last->events.end());
    }
  }
  EXPECT_GE(whole, 2u);  // the match's first, and the one after the skipped ones
  const auto all = events_until_over(ann);
  EXPECT_EQ(heard, all);
  ASSERT_TRUE(last && last->result);
  EXPECT_EQ(last->result, MatchResult(match_result::Won{Team::Red}));
}

}  // namespace
}  // namespace tarvex::testing
