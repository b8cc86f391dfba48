// Real Apps (on the recording canvas, in process) driven side by side against real servers.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/app/screens.hpp"
#include "tests/client/app/e2e_driver.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {

inline SessionStore store_with(const TempDir& home, const std::string& url,
                               const std::string& token) {
  SessionStore store{home.path() / "tarvex" / "session.json"};
  EXPECT_TRUE(store.save(url, token));
  return store;
}

inline LaunchOptions options(const std::string& url, RoomAction room, bool start) {
  LaunchOptions o;
  o.server = url;
  o.room = std::move(room);
  o.start = start;
  return o;
}

inline std::string shown(const AppDriver& d) {
  std::string texts;
  for (const auto* op : d.canvas().of_kind(platform::OpKind::Text)) texts += op->text + " | ";
  return texts;
}

inline bool results(const AppDriver& d) {
  return (d.shows("VICTORY") || d.shows("DEFEAT") || d.shows("DRAW")) &&
         d.shows("Back to the room");
}

// `turn` (a frame of each client) again and again until `done`, or false after 30 s.
inline bool take_turns(const std::function<void()>& turn, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    turn();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  return true;
}

inline bool run_both(AppDriver& a, AppDriver& b, const std::function<bool()>& done) {
  return take_turns(
      [&] {
        a.frame();
        b.frame();
      },
      done);
}

// Two Apps with these sessions at `url`: the host creates a room of 2 v 2 and starts it once
// the guest joins by code; nobody fires, the clock decides, and both go back to the room.
// `playing` runs once the match shows on both.
inline void play_a_match_and_return(const std::string& url, const std::string& host_token,
                                    const std::string& guest_token,
                                    const std::function<void()>& playing = {}) {
  TempDir host_home, guest_home;
  AppDriver host(options(url, RoomAction{RoomAction::Create{2}}, true),
                 store_with(host_home, url, host_token));
  ASSERT_TRUE(host.run_until([&] { return !host.outside().lines.empty(); }))
      << "the host printed no room code; it shows: " << shown(host);
  const std::string line = host.outside().lines.front();
  ASSERT_TRUE(line.starts_with("room code: ")) << line;
  const std::string code = line.substr(11);

  AppDriver guest(options(url, RoomAction{RoomAction::Join{code}}, false),
                  store_with(guest_home, url, guest_token));
  ASSERT_TRUE(run_both(host, guest, [&] {
    return host.shows("FIRST TO 15") && guest.shows("FIRST TO 15");
  })) << "the match did not start on both";
  if (playing) playing();
  ASSERT_TRUE(run_both(host, guest, [&] { return results(host) && results(guest); }))
      << "no results table on both";
  EXPECT_TRUE(host.shows("DRAW"));

  guest.forget_seen();
  ASSERT_TRUE(guest.click("Back to the room"));
  ASSERT_TRUE(host.click("Back to the room"));
  ASSERT_TRUE(run_both(host, guest, [&] { return guest.saw("ROOM CODE") && guest.saw(code); }));
  EXPECT_TRUE(host.outside().error_lines.empty());
  EXPECT_TRUE(guest.outside().error_lines.empty());
}

}  // namespace tarvex::testing
