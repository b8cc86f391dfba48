// This node's line to the cluster's Redis: the directory of rooms and signed-in accounts, the
// list of live nodes, and a channel per node for relayed traffic. Nothing here knows rooms or
// connections beyond their names; the game server's hub does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "server/cluster/redis.hpp"
#include "server/cluster/wire.hpp"

namespace tarvex::server::cluster {

// How often a node says it lives, and how long the directory believes it without that.
inline constexpr auto kBeat = std::chrono::seconds(1);
// A few beats, so that a slow beat or two is not taken for death; with the beat this is how
// soon the others notice a node gone.
inline constexpr int kNodeLapseSeconds = 5;
// A room is found only while its node's key lives, so its own entry may outlast that.
inline constexpr int kRoomLapseSeconds = 10;
// An account's holder is written at sign-in and refreshed now and then while it stays.
inline constexpr int kAccountLapseSeconds = 60 * 60;
inline constexpr int kAccountRefreshBeats = 10 * 60;

class Link final : public Wire {
 public:
  struct Handlers {
    // From the listening thread: bytes published to this node.
    std::function<void(std::string bytes)> message;
    // From the beating thread, once a beat.
    std::function<void(LiveNodes live)> nodes;
    // From the listening, beating or sending thread: messages may have been lost on the way
    // (the listener dropped or came back, a beat or a batch failed).
    std::function<void()> lost;
  };

  // Connects, announces this node and starts its threads; why not, otherwise.
  static std::expected<std::unique_ptr<Link>, std::string> join(std::string_view url,
                                                                std::string node,
                                                                Handlers handlers);
  ~Link() override;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const Where& self() const override { return self_; }

  // A round trip each, for worker threads.
  // Whether the code was free cluster-wide and is now this node's.
  std::expected<bool, std::string> claim_room(const std::string& code) override;
  // The room's node, while that node lives.
  std::expected<std::optional<Where>, std::string> locate_room(const std::string& code) override;
  // Makes this node's `conn` the account's holder; the previous one, if any.
  std::expected<std::optional<Holder>, std::string> claim_account(const std::string& account,
                                                                  std::uint64_t conn);

  // Queued and sent in order by the sending thread; a lost Redis loses them (logged).
  void publish(const std::string& node, std::string bytes) override;
  void release_room(const std::string& code) override;
  // The public room's humans and free seats, listed for every node's quick play until the
  // room closes.
  void offer_room(const std::string& code, std::size_t humans, std::size_t free_seats);
  std::expected<std::vector<PublicRoom>, std::string> public_rooms() override;
  void release_account(const std::string& account, std::uint64_t conn);
  // The room holding a dropped member's seat, kept `seconds` (the hold) so that the account's
  // rejoin on any node finds it; forgotten when the seat is, if it still names that room.
  void hold_seat(const std::string& account, const std::string& code, int seconds);
  void free_seat(const std::string& account, const std::string& code);
  // A round trip, for worker threads: the room holding the account's seat, if any.
  std::expected<std::optional<std::string>, std::string> locate_seat(const std::string& account);

  // Sends what is queued, stops the threads and takes this node out of the directory, so the
  // others see it gone at their next beat. Also done by the destructor.
  void leave();

 private:
  Link(redis::Address address, Where self, Handlers handlers)
      : address_(std::move(address)), self_(std::move(self)), handlers_(std::move(handlers)) {}
  // Onto the sending thread's queue; false when leaving, when nothing more is sent.
  bool enqueue(redis::Command command);
  void listen_loop();
  void beat_loop();
  void send_loop();
  std::expected<void, std::string> beat();
  // Runs `work` on the command connection, opening it first when it is not open.
  template <class Work>
  auto on_commands(Work work) -> decltype(work(std::declval<redis::Connection&>()));

  redis::Address address_;
  Where self_;
  Handlers handlers_;

  // A connection for commands, opened when first needed, and again after it failed or after
  // this node last found Redis away: a socket Redis closed meanwhile fails only once written
  // to, so the first request after an outage would fail, or its first batch be lost.
  struct Line {
    std::optional<redis::Connection> connection;
    unsigned outages = 0;  // as counted when it was opened
  };
  std::expected<void, std::string> open(Line& line);
  // The listener dropped or a beat failed.
  std::atomic<unsigned> outages_{0};

  std::mutex commands_mutex_;
  Line commands_;
  // The beat's own, so that no slow request holds it up past the node's lapse.
  Line beat_line_;

  // What this node holds in the directory: worker threads add to it and take from it while
  // the beat refreshes it, and leaving deletes it.
  std::mutex held_mutex_;
  std::set<std::string> rooms_;                    // claimed here, refreshed each beat
  std::map<std::string, std::uint64_t> accounts_;  // held here: account → connection
  int beats_ = 0;                  // counted by beat() alone, which runs on one thread at a time
  unsigned accounts_outages_ = 0;  // `outages_` when a beat last wrote the accounts' holders

  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<redis::Command> queue_;
  bool stopping_ = false;  // under queue_mutex_

  std::mutex listener_mutex_;
  redis::Connection* listener_ = nullptr;  // the listening thread's, to interrupt it
  // Wakes a listener out of its backoff (leaving, or a beat that reached Redis).
  std::condition_variable listen_again_;
  bool listen_now_ = false;  // under listener_mutex_
  std::atomic<bool> stop_{false};
  std::thread listening_, beating_, sending_;
};

}  // namespace tarvex::server::cluster
