// tarvex-load: opens N rooms of team size T on a running tarvex-server (or across the nodes of a
// cluster) with headless clients, plays their matches through the same bot brain the server's
// bots use, fed from the snapshots each client receives, and prints, per member, the snapshot
// intervals (p50, p99, max), the ping round trips and the errors, as a table and as JSON, with
// the servers' own step-time percentile. It also keeps, per member, when it was told it lost its
// play (an error, its connection closed) and the snapshots it missed, so that a test breaking
// the servers under it can judge what each player saw; SIGINT or SIGTERM ends the play early
// and still reports.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/bots/bot.hpp"
#include "core/content/builtin.hpp"
#include "tools/game_client.hpp"
#include "tools/load_options.hpp"
#include "tools/load_stats.hpp"

namespace {

using namespace tarvex;
using load::Clock;
using load::Settings;
namespace cm = client_message;
namespace sm = server_message;

// What every client's brain shares, read-only once the clients run.
struct Playbook {
  std::map<std::string, std::shared_ptr<const nav::Nav>, std::less<>> maps;
  std::vector<WeaponDef> weapons;

  // The gun a snapshot names; a weapon this build does not know is taken as a plain rifle of
  // the category and mode the snapshot reports.
  WeaponDef gun(const PlayerState& p) const {
    const auto known = std::ranges::find(weapons, p.weapon, &WeaponDef::name);
    if (known != weapons.end()) return *known;
    return WeaponDef{.name = p.weapon,
                     .category = p.category,
                     .mode = p.mode,
                     .damage = 30.0f,
                     .interval = 0.1f,
                     .magazine = p.magazine,
                     .reload = 2.0f,
                     .pellets = 1,
                     .spread_deg = 2.0f,
                     .range = p.mode == FireMode::Melee ? 1.4f : 30.0f};
  }
};

struct Bot {
  std::string name;
  std::string token;
  std::shared_ptr<load::GameClient> client;
  int room = 0;
  std::uint16_t port = 0;  // of its node
  // Written on the client's strand only, read after the run.
  std::optional<PlayerId> you;
  std::optional<bot::Brain> brain;  // from the match's start
  std::uint64_t seed = 0;
  std::optional<Clock::time_point> first_snapshot, last_snapshot, decided;
  std::optional<float> last_time_left;
  std::size_t snapshots = 0, snapshots_lost = 0;
  std::vector<double> intervals_ms;
  std::vector<double> round_trips_ms;
  std::vector<std::string> errors;
  std::vector<std::uint64_t> received;  // bytes on the wire, sampled every second of the match
  net::DeltaReader deltas;              // version 5's snapshots, rebuilt in this member's order
  Clock::time_point last_ping{};
  std::atomic<bool> welcomed{false};
  std::atomic<bool> playing{false};
  // Written on the client's strand, and by the main thread once it sees the connection closed.
  std::mutex told_mutex;
  std::vector<load::Told> told;
  bool closed_seen = false;  // the main thread's
  std::atomic<std::size_t> room_size{0};
  std::string code;  // the host's, once created
  std::mutex code_mutex;
};

// The server sends a room's members the same bytes; decoding them once per room keeps the
// generator's own load well below the server's, so the intervals measure the server.
class RoomDecoder {
 public:
  explicit RoomDecoder(net::Version version = net::Version::V4) : version_(version) {}

  std::shared_ptr<const ServerMessage> decode(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!last_ || text != text_) {
      auto message = net::decode_server_message(text, version_);
      if (!message) return nullptr;
      last_ = std::make_shared<const ServerMessage>(std::move(*message));
      text_ = text;
    }
    return last_;
  }

 private:
  net::Version version_;
  std::mutex mutex_;
  std::string text_;
  std::shared_ptr<const ServerMessage> last_;
};

double now_seconds() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

load::WallSeconds wall(Clock::time_point at) {
  const auto since_epoch =
      std::chrono::system_clock::now().time_since_epoch() - (Clock::now() - at);
  return std::chrono::duration<double>(since_epoch).count();
}

void tell(Bot& bot, Clock::time_point at, std::string text) {
  std::lock_guard lock(bot.told_mutex);
  bot.told.push_back({wall(at), std::move(text)});
}

// Set by SIGINT or SIGTERM: the play ends early, and the report is still written.
std::atomic<bool> stop_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free);
extern "C" void ask_stop(int) {
  stop_asked = true;
}

void on_message(Bot& bot, const Playbook& book, RoomDecoder& decoder, const load::Received& r) {
  std::shared_ptr<const ServerMessage> message;
  if (net::is_delta(r.text)) {
    // Each member's deltas build on what it was sent itself, so each applies its own.
    if (auto rebuilt = bot.deltas.read(r.text, net::Version::V5)) {
      message = std::make_shared<const ServerMessage>(std::move(*rebuilt));
    }
  } else {
    message = decoder.decode(r.text);
  }
  if (!message) {
    bot.errors.push_back("undecodable: " + r.text.substr(0, 80));
    return;
  }
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, sm::Welcome>) {
          bot.welcomed = true;
        } else if constexpr (std::is_same_v<M, sm::Error>) {
          bot.errors.push_back(m.message);
          tell(bot, r.at, m.message);
        } else if constexpr (std::is_same_v<M, sm::Room>) {
          {
            std::lock_guard lock(bot.code_mutex);
            bot.code = m.room.code;
          }
          bot.room_size = m.room.players.size();
        } else if constexpr (std::is_same_v<M, sm::MatchStarted>) {
          bot.you = m.you;
          bot.playing = true;
          bot.brain.reset();
          if (const auto map = book.maps.find(m.map); map != book.maps.end()) {
            bot.brain.emplace(map->second, bot::Skill::Normal, bot.seed);
          } else {
            bot.errors.push_back("a match on an unknown map: " + m.map);
          }
        } else if constexpr (std::is_same_v<M, sm::Pong>) {
          bot.round_trips_ms.push_back((now_seconds() - m.sent) * 1000.0);
        } else if constexpr (std::is_same_v<M, sm::Snapshot>) {
          const float dt = bot.last_snapshot
                               ? std::chrono::duration<float>(r.at - *bot.last_snapshot).count()
                               : 1.0f / 30.0f;
          if (bot.last_snapshot) {
            bot.intervals_ms.push_back(
                std::chrono::duration<double, std::milli>(r.at - *bot.last_snapshot).count());
          }
          bot.last_snapshot = r.at;
          if (!bot.first_snapshot) bot.first_snapshot = r.at;
          ++bot.snapshots;
          if (bot.last_time_left) {
            bot.snapshots_lost +=
                load::snapshots_between(*bot.last_time_left, m.snapshot.time_left);
          }
          bot.last_time_left = m.snapshot.time_left;
          if (m.snapshot.result && !bot.decided) bot.decided = r.at;
          if (!bot.you || !bot.brain || m.snapshot.result) return;
          const auto& players = m.snapshot.players;
          const auto me = std::ranges::find(players, *bot.you, &PlayerState::id);
          if (me == players.end()) return;
          const WeaponDef gun = book.gun(*me);
          InputState input = bot.brain->think({*me, gun, players, dt});
          bot.client->send(cm::Input{input});
          if (bot.client->version() != net::Version::V4) {
            // A version-5 client sends one input a step, two a snapshot; a press goes in one.
            input.fire_pressed = input.reload = false;
            bot.client->send(cm::Input{input});
          }
          if (r.at - bot.last_ping >= std::chrono::seconds(1)) {
            bot.last_ping = r.at;
            bot.client->send(cm::Ping{now_seconds()});
          }
        }
      },
      *message);
}

// The first line the server's `session` command prints. Run without a shell, so that a path or
// URL with quotes or spaces in it reaches the server as it was given.
std::optional<std::string> make_session(const Settings& s, const std::string& name) {
  const std::vector<std::string> argv = load::session_argv(s, name);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  std::string token = text.substr(0, text.find('\n'));
  while (!token.empty() && token.back() == '\r') token.pop_back();
  if (token.empty()) return std::nullopt;
  return token;
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int usage(const char* why) {
  if (why) fmt::print(stderr, "tarvex-load: {}\n", why);
  fmt::print(why ? stderr : stdout, "{}", load::usage_text());
  return why ? 2 : 0;
}

}  // namespace

// What can still throw past the options is the system refusing a thread or a file, which ends a
// load run either way.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = load::parse_options(args);
  if (!parsed) return usage(parsed.error().c_str());
  if (parsed->help) return usage(nullptr);
  const Settings& s = *parsed;
  struct sigaction on_stop {};
  on_stop.sa_handler = ask_stop;
  ::sigaction(SIGINT, &on_stop, nullptr);
  ::sigaction(SIGTERM, &on_stop, nullptr);

  std::vector<std::unique_ptr<Bot>> bots;
  for (int room = 0; room < s.rooms; ++room) {
    for (int m = 0; m < 2 * s.team_size; ++m) {
      auto bot = std::make_unique<Bot>();
      bot->name = fmt::format("L{:03}_{}", room, m);
      bot->room = room;
      bot->port = s.ports[load::node_for(room, static_cast<std::size_t>(m), s.ports.size())];
      bot->seed = bots.size() + 1;
      const auto token = make_session(s, bot->name);
      if (!token) {
        fmt::print(stderr, "tarvex-load: cannot make a session for {}\n", bot->name);
        return 1;
      }
      bot->token = *token;
      bots.push_back(std::move(bot));
    }
  }

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });

  Playbook book;
  if (auto map = builtin::map("hangar"); map) book.maps.emplace("hangar", nav::Nav::build(*map));
  if (auto arsenal = builtin::weapons(); arsenal) book.weapons = std::move(arsenal->weapons);
  std::deque<RoomDecoder> decoders;  // they hold a mutex: made in place, never moved
  for (int r = 0; r < s.rooms; ++r) decoders.emplace_back(s.protocol);
  for (auto& bot : bots) {
    Bot* b = bot.get();
    RoomDecoder* decoder = &decoders[static_cast<std::size_t>(b->room)];
    b->client = load::GameClient::connect(
        io, s.host, b->port,
        [b, &book, decoder](const load::Received& r) { on_message(*b, book, *decoder, r); },
        {.decoding = load::Decoding::ByCaller,
         .version = s.protocol,
         .compression = s.compression ? load::Compression::Accept : load::Compression::Off});
    if (!b->client) {
      fmt::print(stderr, "tarvex-load: cannot connect to {}:{}\n", s.host, b->port);
      return 1;
    }
    b->client->hello(b->token);
  }
  if (!wait_until(
          [&] { return std::ranges::all_of(bots, [](auto& b) { return b->welcomed.load(); }); },
          std::chrono::seconds(30))) {
    fmt::print(stderr, "tarvex-load: not every client was welcomed\n");
    return 1;
  }
  const std::size_t per_room = static_cast<std::size_t>(2 * s.team_size);
  for (int room = 0; room < s.rooms; ++room) {
    Bot& host = *bots[static_cast<std::size_t>(room) * per_room];
    host.client->send(cm::CreateRoom{static_cast<std::uint64_t>(s.team_size)});
    std::string code;
    wait_until(
        [&] {
          std::lock_guard lock(host.code_mutex);
          code = host.code;
          return !code.empty();
        },
        std::chrono::seconds(10));
    for (std::size_t m = 1; m < per_room; ++m) {
      bots[static_cast<std::size_t>(room) * per_room + m]->client->send(cm::JoinRoom{code});
    }
    wait_until([&] { return host.room_size.load() == per_room; }, std::chrono::seconds(10));
    host.client->send(cm::StartMatch{});
  }
  wait_until([&] { return std::ranges::all_of(bots, [](auto& b) { return b->playing.load(); }); },
             std::chrono::seconds(10));
  // One line for whoever drives the run, to break things only once every match plays.
  fmt::print("playing: {} of {} members in a match\n",
             std::ranges::count_if(bots, [](auto& b) { return b->playing.load(); }), bots.size());
  std::fflush(stdout);
  const auto started = Clock::now();
  const auto until = started + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(s.seconds));
  // Watched often enough to say within 10 ms when a connection was closed under a member; the
  // bytes received are sampled every second of the match.
  auto next_sample = started;
  while (Clock::now() < until && !stop_asked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Clock::now() >= next_sample) {
      for (auto& bot : bots) bot->received.push_back(bot->client->bytes_received());
      next_sample += std::chrono::seconds(1);
    }
    for (auto& bot : bots) {
      if (!bot->closed_seen && bot->client->closed()) {
        bot->closed_seen = true;
        tell(*bot, Clock::now(),
             fmt::format("closed by the server (code {})", bot->client->close_code()));
      }
    }
  }
  for (auto& bot : bots) {
    // Nothing arrives on a closed connection, so its handler is done with the bot.
    if (bot->client->closed()) {
      bot->errors.push_back(
          fmt::format("closed by the server (code {})", bot->client->close_code()));
    }
    bot->client->close();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  // The clients go before the io_context they live on.
  for (auto& bot : bots) bot->client.reset();
  const double ran = std::chrono::duration<double>(Clock::now() - started).count();

  // Report.
  load::Report report;
  report.rooms = s.rooms;
  report.team_size = s.team_size;
  report.seconds = ran;
  for (auto& bot : bots) {
    const auto [mean, busiest] = load::per_second(bot->received);
    const auto wall_of = [](const std::optional<Clock::time_point>& t) {
      return t ? std::optional(wall(*t)) : std::nullopt;
    };
    report.members.push_back({.name = bot->name,
                              .room = bot->room,
                              .code = bot->code,
                              .snapshot_interval = load::summarise(bot->intervals_ms),
                              .round_trip = load::summarise(bot->round_trips_ms),
                              .bytes_per_second = mean,
                              .busiest_second_bytes = busiest,
                              .errors = bot->errors,
                              .told = bot->told,
                              .snapshots = bot->snapshots,
                              .snapshots_lost = bot->snapshots_lost,
                              .first_snapshot = wall_of(bot->first_snapshot),
                              .last_snapshot = wall_of(bot->last_snapshot),
                              .decided = wall_of(bot->decided)});
  }
  // The slowest node's, since a room is only as smooth as the node that steps it.
  for (const std::uint16_t port : s.ports) {
    const auto p99 =
        load::histogram_p99_ms(load::fetch_metrics(s.host, port), "tarvex_step_seconds");
    if (p99 && (!report.step_p99_ms || *p99 > *report.step_p99_ms)) report.step_p99_ms = p99;
  }
  fmt::print("{}", load::table(report));
  const std::string json = load::to_json(report).dump(2);
  if (s.json_path.empty()) {
    fmt::print("{}\n", json);
  } else if (std::FILE* f = std::fopen(s.json_path.c_str(), "w")) {
    std::fputs(json.c_str(), f);
    std::fclose(f);
  }
  return 0;
}
