#include "server/cluster/link.hpp"

#include <charconv>

#include <fmt/format.h>

#include "server/base/codec.hpp"
#include "server/base/log.hpp"
#include "server/cluster/relay.hpp"

namespace tarvex::server::cluster {
namespace {

constexpr auto kCommandTimeout = std::chrono::seconds(2);
constexpr auto kMostBackoff = std::chrono::seconds(2);
constexpr std::string_view kNodes = "tarvex:nodes";
constexpr std::string_view kNodePrefix = "tarvex:node:";

std::string node_key(std::string_view node) {
  return fmt::format("{}{}", kNodePrefix, node);
}
std::string room_key(std::string_view code) {
  return fmt::format("tarvex:room:{}", code);
}
// Every node's public rooms: code → "HUMANS FREE".
constexpr std::string_view kPublicRooms = "tarvex:public";

// A dropped member's seat: the code of the room holding it, for the hold's time.
std::string seat_key(std::string_view account) {
  return fmt::format("tarvex:seat:{}", account);
}
std::string account_key(std::string_view id) {
  return fmt::format("tarvex:account:{}", id);
}
constexpr std::string_view kChannelPrefix = "tarvex:relay:";
std::string channel(std::string_view node) {
  return fmt::format("{}{}", kChannelPrefix, node);
}

// Deletes a key only while it still holds what this node wrote, so a key another node has
// taken since is left alone.
constexpr std::string_view kDeleteIfMine = R"(
if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0)";

// The live nodes and their incarnations; a name whose key has lapsed leaves the list, unless
// its node announced itself again meanwhile. A node nobody listens for on its channel is left
// out too: a process killed outright drops its listener at once, while its key would stand for
// the 5 s of its lapse and its remote members would hear nothing meanwhile. A live node whose
// listener dropped cuts its ties itself, so the others cutting theirs to it agrees with it. The
// asking node counts itself, listening or not: its first beat comes before its listener.
constexpr std::string_view kLiveNodes = R"(
local live = {}
for _, name in ipairs(redis.call('SMEMBERS', KEYS[1])) do
  local incarnation = redis.call('GET', ARGV[1] .. name)
  if incarnation then
    if name == ARGV[3] or redis.call('PUBSUB', 'NUMSUB', ARGV[2] .. name)[2] > 0 then
      live[#live + 1] = name
      live[#live + 1] = incarnation
    end
  else
    redis.call('SREM', KEYS[1], name)
  end
end
return live)";

// A room's entry with its node's current incarnation, in one round trip: a node that died or
// was started again since leaves entries that name a process no longer there.
constexpr std::string_view kLocateRoom = R"(
local room = redis.call('GET', KEYS[1])
if not room then return false end
local node = string.match(room, '^(%S+) ')
if not node then return false end
return {room, redis.call('GET', ARGV[1] .. node)})";

// Keeps a key of this node's alive, and writes it again should it have lapsed meanwhile (Redis
// restarted without its data, an outage longer than the lapse), unless another node holds it
// now.
constexpr std::string_view kKeepMine = R"(
local now = redis.call('GET', KEYS[1])
if now == false or now == ARGV[1] then
  return redis.call('SET', KEYS[1], ARGV[1], 'EX', ARGV[2])
end
return false)";

redis::Command delete_if_mine(std::string key, std::string value) {
  return {"EVAL", std::string(kDeleteIfMine), "1", std::move(key), std::move(value)};
}
redis::Command keep_mine(std::string key, std::string value, int seconds) {
  return {"EVAL",         std::string(kKeepMine), "1",
          std::move(key), std::move(value),       std::to_string(seconds)};
}

std::string room_value(const Where& w) {
  return fmt::format("{} {}", w.node, w.incarnation);
}
std::string holder_value(const Where& w, std::uint64_t conn) {
  return fmt::format("{} {} {}", w.node, w.incarnation, conn);
}

std::optional<Where> where_of(std::string_view value) {
  const auto space = value.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  Where w{std::string(value.substr(0, space)), std::string(value.substr(space + 1))};
  if (!relay::token_ok(w.node) || !relay::token_ok(w.incarnation)) return std::nullopt;
  return w;
}

std::optional<Holder> holder_of(std::string_view value) {
  const auto space = value.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto where = where_of(value.substr(0, space));
  const auto id = value.substr(space + 1);
  std::uint64_t conn = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), conn);
  if (!where || ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return Holder{std::move(*where), conn};
}

void log_trouble(std::string_view what, std::string_view why) {
  base::log_line({{"event", "cluster_trouble"}, {"what", what}, {"reason", why}});
}

}  // namespace

std::expected<std::unique_ptr<Link>, std::string> Link::join(std::string_view url, std::string node,
                                                             Handlers handlers) {
  auto address = redis::parse_url(url);
  if (!address) return std::unexpected(address.error());
  if (!relay::token_ok(node)) {
    return std::unexpected("a node name is 1 to 64 letters, digits and . _ : - [ ]");
  }
  const auto random = base::random_bytes(8);
  if (!random) return std::unexpected("no randomness for the node's incarnation");
  std::string incarnation;
  for (const char b : *random) incarnation += fmt::format("{:02x}", static_cast<unsigned char>(b));
  std::unique_ptr<Link> link(new Link(
      std::move(*address), Where{std::move(node), std::move(incarnation)}, std::move(handlers)));
  if (auto first = link->beat(); !first) {
    return std::unexpected(fmt::format("cannot reach the cluster at {}: {}", url, first.error()));
  }
  link->listening_ = std::thread([l = link.get()] { l->listen_loop(); });
  link->beating_ = std::thread([l = link.get()] { l->beat_loop(); });
  link->sending_ = std::thread([l = link.get()] { l->send_loop(); });
  return link;
}

Link::~Link() {
  leave();
}

// hiredis's context is unusable after any failure, so each user drops its connection then and
// comes here again.
std::expected<void, std::string> Link::open(Line& line) {
  const unsigned outages = outages_.load();
  if (line.connection && line.outages == outages) return {};
  line.connection.reset();
  auto opened = redis::Connection::open(address_, kCommandTimeout);
  if (!opened) return std::unexpected(opened.error());
  line.connection.emplace(std::move(*opened));
  line.outages = outages;
  return {};
}

template <class Work>
auto Link::on_commands(Work work) -> decltype(work(std::declval<redis::Connection&>())) {
  std::lock_guard lock(commands_mutex_);
  if (auto opened = open(commands_); !opened) return std::unexpected(opened.error());
  auto result = work(*commands_.connection);
  // A timeout or a broken socket leaves hiredis's context unusable: open anew next time.
  if (!result) commands_.connection.reset();
  return result;
}

std::expected<void, std::string> Link::beat() {
  const unsigned outages = outages_.load();
  std::vector<redis::Command> commands{
      {"SET", node_key(self_.node), self_.incarnation, "EX", std::to_string(kNodeLapseSeconds)},
      {"SADD", std::string(kNodes), self_.node},
  };
  {
    std::lock_guard lock(held_mutex_);
    for (const auto& code : rooms_) {
      commands.push_back(keep_mine(room_key(code), room_value(self_), kRoomLapseSeconds));
    }
    // Also at the first beat after an outage, which Redis may have come back from empty: a
    // sign-in elsewhere must still find its account's holder here, or both stay signed in.
    if (++beats_ % kAccountRefreshBeats == 0 || outages != accounts_outages_) {
      for (const auto& [account, conn] : accounts_) {
        commands.push_back(
            keep_mine(account_key(account), holder_value(self_, conn), kAccountLapseSeconds));
      }
    }
  }
  commands.push_back({"EVAL", std::string(kLiveNodes), "1", std::string(kNodes),
                      std::string(kNodePrefix), std::string(kChannelPrefix), self_.node});
  const auto asked_at = std::chrono::steady_clock::now();
  if (auto opened = open(beat_line_); !opened) return std::unexpected(opened.error());
  auto replies = beat_line_.connection->pipeline(commands);
  if (!replies) {
    beat_line_.connection.reset();
    return std::unexpected(replies.error());
  }
  const auto& live = replies->back();
  if (!replies->front() || !live) {
    return std::unexpected(!live ? live.error() : replies->front().error());
  }
  accounts_outages_ = outages;
  LiveNodes nodes{{}, asked_at};
  for (std::size_t i = 0; i + 1 < live->items.size(); i += 2) {
    nodes.nodes[live->items[i].text] = live->items[i + 1].text;
  }
  if (handlers_.nodes) handlers_.nodes(std::move(nodes));
  return {};
}

void Link::beat_loop() {
  std::unique_lock lock(queue_mutex_);
  while (!stopping_) {
    queue_changed_.wait_for(lock, kBeat, [&] { return stopping_; });
    if (stopping_) break;
    lock.unlock();
    if (auto beaten = beat(); !beaten) {
      log_trouble("beat", beaten.error());
      ++outages_;
      // Redis is away or too slow to keep this node's key: what the others send here, and
      // what this node sends them, is in doubt, so its ties are cut now rather than when one
      // of its own sends next fails (a node with nothing to send would wait for Redis's
      // return).
      if (handlers_.lost) handlers_.lost();
    } else {
      // Redis answers again: a listener waiting out its backoff tries at once, so that this
      // node hears what is sent to it as soon as the others can find its rooms again.
      std::lock_guard listening(listener_mutex_);
      if (!listener_) {
        listen_now_ = true;
        listen_again_.notify_all();
      }
    }
    lock.lock();
  }
}

void Link::listen_loop() {
  auto backoff = std::chrono::milliseconds(50);
  bool listened = false;
  while (!stop_) {
    auto connection = redis::Connection::open(address_, std::chrono::milliseconds(0));
    std::expected<void, std::string> subscribed =
        connection ? connection->send({"SUBSCRIBE", channel(self_.node)})
                   : std::expected<void, std::string>(std::unexpected(connection.error()));
    if (subscribed) {
      std::lock_guard lock(listener_mutex_);
      if (stop_) break;
      listener_ = &*connection;
    }
    // What was published while nobody listened is gone.
    if (subscribed && std::exchange(listened, true) && handlers_.lost) handlers_.lost();
    const bool was_listening = subscribed.has_value();
    while (subscribed) {
      auto pushed = connection->next();
      if (!pushed) {
        subscribed = std::unexpected(pushed.error());
        break;
      }
      backoff = std::chrono::milliseconds(50);
      const auto& items = pushed->items;
      if (items.size() == 3 && items[0].text == "message" && handlers_.message) {
        handlers_.message(std::move(pushed->items[2].text));
      }
    }
    {
      std::lock_guard lock(listener_mutex_);
      listener_ = nullptr;
    }
    if (stop_) break;
    log_trouble("listen", subscribed.error());
    // Deaf now: nothing the other nodes send is heard, so every tie to them is cut at once,
    // whether or not this node has anything to send.
    if (was_listening) {
      ++outages_;
      if (handlers_.lost) handlers_.lost();
    }
    std::unique_lock lock(listener_mutex_);
    listen_again_.wait_for(lock, backoff, [&] { return stop_ || listen_now_; });
    listen_now_ = false;
    backoff = std::min(2 * backoff, std::chrono::milliseconds(kMostBackoff));
  }
}

void Link::send_loop() {
  Line line;
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    queue_changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) break;  // stopping, and everything is sent
    std::vector<redis::Command> batch(std::make_move_iterator(queue_.begin()),
                                      std::make_move_iterator(queue_.end()));
    queue_.clear();
    lock.unlock();
    std::expected<void, std::string> sent = open(line);
    if (sent) {
      if (auto replies = line.connection->pipeline(batch); !replies) {
        sent = std::unexpected(replies.error());
        line.connection.reset();
      }
    }
    if (!sent) {
      log_trouble("send", fmt::format("{} messages lost: {}", batch.size(), sent.error()));
      if (handlers_.lost) handlers_.lost();
      // Not at once again: Redis is away, and the queue fills meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    lock.lock();
  }
}

std::expected<bool, std::string> Link::claim_room(const std::string& code) {
  auto reply = on_commands([&](redis::Connection& c) {
    return c.run(
        {"SET", room_key(code), room_value(self_), "NX", "EX", std::to_string(kRoomLapseSeconds)});
  });
  if (!reply) return std::unexpected(reply.error());
  const bool claimed = reply->kind == redis::Reply::Kind::Text;
  if (claimed) {
    std::lock_guard lock(held_mutex_);
    rooms_.insert(code);
  }
  return claimed;
}

std::expected<std::optional<Where>, std::string> Link::locate_room(const std::string& code) {
  auto reply = on_commands([&](redis::Connection& c) {
    return c.run({"EVAL", std::string(kLocateRoom), "1", room_key(code), std::string(kNodePrefix)});
  });
  if (!reply) return std::unexpected(reply.error());
  if (reply->items.size() != 2) return std::nullopt;
  auto where = where_of(reply->items[0].text);
  const auto living = reply->items[1].text_or_nil();
  if (!where || living != where->incarnation) return std::nullopt;
  return where;
}

std::expected<std::optional<Holder>, std::string> Link::claim_account(const std::string& account,
                                                                      std::uint64_t conn) {
  auto reply = on_commands([&](redis::Connection& c) {
    return c.run({"SET", account_key(account), holder_value(self_, conn), "GET", "EX",
                  std::to_string(kAccountLapseSeconds)});
  });
  if (!reply) return std::unexpected(reply.error());
  {
    std::lock_guard lock(held_mutex_);
    accounts_[account] = conn;
  }
  const auto value = reply->text_or_nil();
  return value ? holder_of(*value) : std::nullopt;
}

void Link::publish(const std::string& node, std::string bytes) {
  enqueue({"PUBLISH", channel(node), std::move(bytes)});
}

// An entry is let go only once its deletion is queued: a release that comes while the link
// leaves, when nothing queued is sent any more, leaves it held, and the farewell deletes it.
// Let go first, it would be in neither and stay in the directory until it lapsed.
void Link::release_room(const std::string& code) {
  enqueue({"HDEL", std::string(kPublicRooms), code});
  if (!enqueue(delete_if_mine(room_key(code), room_value(self_)))) return;
  std::lock_guard lock(held_mutex_);
  rooms_.erase(code);
}

void Link::release_account(const std::string& account, std::uint64_t conn) {
  if (!enqueue(delete_if_mine(account_key(account), holder_value(self_, conn)))) return;
  std::lock_guard lock(held_mutex_);
  if (const auto it = accounts_.find(account); it != accounts_.end() && it->second == conn) {
    accounts_.erase(it);
  }
}

void Link::offer_room(const std::string& code, std::size_t humans, std::size_t free_seats) {
  enqueue({"HSET", std::string(kPublicRooms), code, fmt::format("{} {}", humans, free_seats)});
}

std::expected<std::vector<PublicRoom>, std::string> Link::public_rooms() {
  auto reply = on_commands([&](redis::Connection& c) {
    return c.run({"HGETALL", std::string(kPublicRooms)});
  });
  if (!reply) return std::unexpected(reply.error());
  std::vector<PublicRoom> rooms;
  for (std::size_t i = 0; i + 1 < reply->items.size(); i += 2) {
    PublicRoom room{reply->items[i].text};
    // "HUMANS FREE"; a room whose node is gone stays listed until found dead: locating it tells.
    const std::string& value = reply->items[i + 1].text;
    const char* end = value.data() + value.size();
    const auto humans = std::from_chars(value.data(), end, room.humans);
    if (humans.ec != std::errc() || humans.ptr == end || *humans.ptr != ' ') continue;
    const auto free = std::from_chars(humans.ptr + 1, end, room.free_seats);
    if (free.ec == std::errc() && free.ptr == end) rooms.push_back(std::move(room));
  }
  return rooms;
}

void Link::hold_seat(const std::string& account, const std::string& code, int seconds) {
  enqueue({"SET", seat_key(account), code, "EX", std::to_string(std::max(seconds, 1))});
}

void Link::free_seat(const std::string& account, const std::string& code) {
  enqueue(delete_if_mine(seat_key(account), code));
}

std::expected<std::optional<std::string>, std::string> Link::locate_seat(
    const std::string& account) {
  auto reply = on_commands([&](redis::Connection& c) { return c.run({"GET", seat_key(account)}); });
  if (!reply) return std::unexpected(reply.error());
  return reply->text_or_nil();
}

bool Link::enqueue(redis::Command command) {
  {
    std::lock_guard lock(queue_mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(command));
  }
  queue_changed_.notify_all();
  return true;
}

void Link::leave() {
  {
    std::lock_guard lock(queue_mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  queue_changed_.notify_all();
  {
    std::lock_guard lock(listener_mutex_);
    stop_ = true;
    if (listener_) listener_->interrupt();
    listen_again_.notify_all();
  }
  for (auto* thread : {&listening_, &beating_, &sending_}) {
    if (thread->joinable()) thread->join();
  }
  std::vector<redis::Command> farewell{delete_if_mine(node_key(self_.node), self_.incarnation)};
  {
    std::lock_guard lock(held_mutex_);
    for (const auto& code : rooms_) {
      farewell.push_back(delete_if_mine(room_key(code), room_value(self_)));
    }
    rooms_.clear();
    for (const auto& [account, conn] : accounts_) {
      farewell.push_back(delete_if_mine(account_key(account), holder_value(self_, conn)));
    }
    accounts_.clear();
  }
  if (auto done = on_commands([&](redis::Connection& c) { return c.pipeline(farewell); }); !done) {
    log_trouble("leave", done.error());
  }
}

}  // namespace tarvex::server::cluster
