// tarvex-load: opens N rooms of team size T on a running tarvex-server with headless clients,
// plays their matches through the same bot brain the server's bots use, fed from the snapshots
// each client receives, and prints, per member, the snapshot intervals (p50, p99, max), the ping
// round trips and the errors, as a table and as JSON, with the server's own step-time percentile.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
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

#include "core/bot.hpp"
#include "core/builtin.hpp"
#include "tools/game_client.hpp"
#include "tools/load_stats.hpp"

namespace {

using namespace tarvex;
using load::Clock;
namespace cm = client_message;
namespace sm = server_message;

struct Settings {
  std::string host = "127.0.0.1";
  std::uint16_t port = 7878;
  int rooms = 1;
  int team_size = 4;
  double seconds = 20;
  std::string server_exe;  // for `tarvex-server session`
  std::string data;
};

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
  // Written on the client's strand only, read after the run.
  std::optional<PlayerId> you;
  std::optional<bot::Brain> brain;  // from the match's start
  std::uint64_t seed = 0;
  std::optional<Clock::time_point> last_snapshot;
  std::vector<double> intervals_ms;
  std::vector<double> round_trips_ms;
  std::vector<std::string> errors;
  Clock::time_point last_ping{};
  std::atomic<bool> welcomed{false};
  std::atomic<std::size_t> room_size{0};
  std::string code;  // the host's, once created
  std::mutex code_mutex;
};

// The server sends a room's members the same bytes; decoding them once per room keeps the
// generator's own load well below the server's, so the intervals measure the server.
class RoomDecoder {
 public:
  std::shared_ptr<const ServerMessage> decode(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!last_ || text != text_) {
      auto message = net::decode_server_message(text);
      if (!message) return nullptr;
      last_ = std::make_shared<const ServerMessage>(std::move(*message));
      text_ = text;
    }
    return last_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  std::shared_ptr<const ServerMessage> last_;
};

double now_seconds() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void on_message(Bot& bot, const Playbook& book, RoomDecoder& decoder, const load::Received& r) {
  const auto message = decoder.decode(r.text);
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
        } else if constexpr (std::is_same_v<M, sm::Room>) {
          {
            std::lock_guard lock(bot.code_mutex);
            bot.code = m.room.code;
          }
          bot.room_size = m.room.players.size();
        } else if constexpr (std::is_same_v<M, sm::MatchStarted>) {
          bot.you = m.you;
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
          if (!bot.you || !bot.brain || m.snapshot.result) return;
          const auto& players = m.snapshot.players;
          const auto me = std::ranges::find(players, *bot.you, &PlayerState::id);
          if (me == players.end()) return;
          const WeaponDef gun = book.gun(*me);
          bot.client->send(cm::Input{bot.brain->think({*me, gun, players, dt})});
          if (r.at - bot.last_ping >= std::chrono::seconds(1)) {
            bot.last_ping = r.at;
            bot.client->send(cm::Ping{now_seconds()});
          }
        }
      },
      *message);
}

std::optional<std::string> make_session(const Settings& s, const std::string& name) {
  const std::string command =
      fmt::format("'{}' session {} --data '{}'", s.server_exe, name, s.data);
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = ::pclose(pipe);
  if (!got || status != 0) return std::nullopt;
  std::string token(line);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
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
  fmt::print(why ? stderr : stdout,
             "usage: tarvex-load --port PORT --tarvex-server EXE --data DIR [--host IP]\n"
             "                   [--rooms N] [--team-size T] [--seconds S] [--json FILE]\n"
             "The server must run with --data DIR and --match-seconds above S.\n");
  return why ? 2 : 0;
}

// The whole text as a number of type T, or nothing.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// What can still throw past the options is the system refusing a thread or a file, which ends a
// load run either way.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  Settings s;
  std::string json_path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") return usage(nullptr);
    if (i + 1 >= argc) return usage("every option takes a value");
    const std::string value = argv[++i];
    // A number that does not read is a usage error, not an exception ending the run.
    const auto whole = number<int>(value);
    if (arg == "--host")
      s.host = value;
    else if (arg == "--port" && number<std::uint16_t>(value))
      s.port = *number<std::uint16_t>(value);
    else if (arg == "--rooms" && whole)
      s.rooms = *whole;
    else if (arg == "--team-size" && whole)
      s.team_size = *whole;
    else if (arg == "--seconds" && number<double>(value))
      s.seconds = *number<double>(value);
    else if (arg == "--port" || arg == "--rooms" || arg == "--team-size" || arg == "--seconds")
      return usage("PORT, N, T and S must be numbers");
    else if (arg == "--tarvex-server")
      s.server_exe = value;
    else if (arg == "--data")
      s.data = value;
    else if (arg == "--json")
      json_path = value;
    else
      return usage("unknown option");
  }
  if (s.server_exe.empty() || s.data.empty()) return usage("--tarvex-server and --data are needed");
  if (s.rooms < 1 || s.team_size < 2 || s.team_size > 4) return usage("bad --rooms or --team-size");

  std::vector<std::unique_ptr<Bot>> bots;
  for (int room = 0; room < s.rooms; ++room) {
    for (int m = 0; m < 2 * s.team_size; ++m) {
      auto bot = std::make_unique<Bot>();
      bot->name = fmt::format("L{:03}_{}", room, m);
      bot->room = room;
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
  std::vector<RoomDecoder> decoders(static_cast<std::size_t>(s.rooms));
  for (auto& bot : bots) {
    Bot* b = bot.get();
    RoomDecoder* decoder = &decoders[static_cast<std::size_t>(b->room)];
    b->client = load::GameClient::connect(
        io, s.host, s.port,
        [b, &book, decoder](const load::Received& r) { on_message(*b, book, *decoder, r); },
        {.decoding = load::Decoding::ByCaller});
    if (!b->client) {
      fmt::print(stderr, "tarvex-load: cannot connect to {}:{}\n", s.host, s.port);
      return 1;
    }
    b->client->send(cm::Hello{net::kProtocolVersion, b->token});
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
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(s.seconds));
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
  for (const auto& bot : bots) {
    report.members.push_back({bot->name, bot->room, load::summarise(bot->intervals_ms),
                              load::summarise(bot->round_trips_ms), bot->errors});
  }
  report.step_p99_ms =
      load::histogram_p99_ms(load::fetch_metrics(s.host, s.port), "tarvex_step_seconds");
  fmt::print("{}", load::table(report));
  const std::string json = load::to_json(report).dump(2);
  if (json_path.empty()) {
    fmt::print("{}\n", json);
  } else if (std::FILE* f = std::fopen(json_path.c_str(), "w")) {
    std::fputs(json.c_str(), f);
    std::fclose(f);
  }
  return 0;
}
