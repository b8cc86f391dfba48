/*
 * Plays a game service over loopback HTTP and WebSocket, following a script, and records what a
 * client sends. An accept thread gives each connection its own thread, where `serve` reads
 * requests, records them and writes what `answer` returns. An upgrade at "/api/ws" leaves HTTP for
 * good: in the scripted game `play` runs a `Session` on that connection's io_context until the
 * conversation ends. Connections share `ServerState`, whose mutex guards the records, while the
 * script is set before the accept thread starts and then just read. Teardown must go in order:
 * raise `stopping`, join the accept thread, end the connections, join their threads.
 */
#include <utility>  // must precede Asio 1.74 under C++23 with g++ 12

// Asio's scheduler trips this flow-based warning once inlined here; the code is Asio's own.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "tests/support/game_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace tarvex::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

// Makes a `co_await` put its error in `ec` instead of throwing. `ec` is held by reference, so it
// must outlive the await; the callers keep it in their coroutine frame.
auto tie_error(error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

// Counts bytes and accepts ASCII only: "a_1" passes, "ab" is too short, and "a-b" fails on the
// hyphen.
bool valid_username(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Copies the request's HTTP version and keep-alive choice, which `serve` also goes by when it
// decides whether to read on. `prepare_payload` must come after the body is set, since it derives
// Content-Length from it.
Response json_response(const Request& request, http::status status, const nlohmann::json& body) {
  Response response{status, request.version()};
  response.set(http::field::content_type, "application/json");
  response.keep_alive(request.keep_alive());
  response.body() = body.dump();
  response.prepare_payload();
  return response;
}

Response error_response(const Request& request, http::status status, std::string_view message) {
  return json_response(request, status, nlohmann::json{{"error", message}});
}

// The players of one round: the local player (id 1, Red) and the rival (id 2, Blue).
PlayerState player(PlayerId id, std::string name, Team team, Vec2 position) {
  // Both players start alive with the same weapon and a full magazine; `snapshot` then overwrites
  // what the scripted kill changes.
  PlayerState p;
  p.id = id;
  p.name = std::move(name);
  p.team = team;
  p.position = position;
  p.aim = {1.0f, 0.0f};
  p.health = 1.0f;
  p.alive = true;
  p.weapon = "UMP45";
  p.category = Category::Smg;
  p.mode = FireMode::Auto;
  p.ammo = 30;
  p.magazine = 30;
  p.next_weapon = "M416";
  return p;
}

}  // namespace

// A connection's thread and what the server's destructor needs to end it.
struct Live {
  std::mutex mutex;
  int fd = -1;  // the accepted socket while it is open
  // Declared before `thread` and kept as long as the Live, because the connection's socket and the
  // session's coroutines are bound to it.
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
  std::thread thread;

  // Called from the server's destructor while the connection thread may be blocked. `shutdown`
  // makes a blocking read return but leaves closing the descriptor to the socket that owns it;
  // `stop` makes the `run` call in `play` return, and at once if it has not begun yet.
  void end() {
    std::lock_guard lock(mutex);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    io->stop();
  }
  // Takes the same mutex as `end`, so a shutdown is either finished before the descriptor is
  // forgotten or not tried at all.
  void forget_fd() {
    std::lock_guard lock(mutex);
    fd = -1;
  }
};

// What the connections share: the script and the records.
struct ServerState {
  ServerMode mode = ServerMode::Play;
  GameScript script;
  // Atomic because the loops read it without the lock. The destructor still sets it under `mutex`,
  // so that a waiter on `stopped` cannot test the flag, miss the change and then sleep through the
  // notification.
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable stopped;
  std::vector<HttpRecord> requests;
  std::vector<MessageRecord> messages;
  std::vector<std::string> undecodable;
  // Handshakes completed by `play`; the value before each increment becomes that session's index,
  // so the first is 0.
  int websockets = 0;
  int websockets_heard = 0;
  int rounds_decided = 0;
  // Starts as the script's user name and is replaced by a PUT to "/api/me/username". Sessions use
  // `script.username` instead, so a rename does not reach the game messages.
  std::string username;  // the account's user name as the account API now knows it

  void wait_until_stopping() {
    std::unique_lock lock(mutex);
    stopped.wait(lock, [this] { return stopping.load(); });
  }
};

struct GameServer::Impl : ServerState {
  asio::io_context accept_io;
  // Port 0 lets the system choose a free port. The acceptor is already listening once constructed,
  // so `port` and `url` work as soon as the server object exists. It needs `accept_io`, which must
  // stay declared before it.
  tcp::acceptor acceptor{accept_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread accept_thread;
  // Entries stay here after their connection has ended; their threads are joined in the
  // destructor.
  std::vector<std::shared_ptr<Live>> live;  // guarded by `mutex`

  void accept_loop();
  // `socket` stays open until the caller has forgotten its descriptor, so the destructor never
  // shuts down a descriptor number that has been handed out again.
  void serve(const std::shared_ptr<Live>& live, tcp::socket& socket);
  Response answer(const Request& request);
  void play(Live& live, tcp::socket socket, const Request& request);
};

void GameServer::Impl::accept_loop() {
  while (!stopping) {
    // Created before the socket, which is built on its io_context and so must be destroyed first.
    auto live_one = std::make_shared<Live>();
    error_code ec;
    tcp::socket socket(*live_one->io);
    acceptor.accept(socket, ec);
    if (ec) continue;
    // Held from the check of `stopping` until the entry is in `live`. The destructor sets the flag
    // under the same mutex, so a connection is either stored where the destructor will find it or
    // dropped here without a thread.
    std::lock_guard lock(mutex);
    if (stopping) break;
    // Written without the Live's own mutex: its thread has not started and the destructor cannot
    // see the entry yet.
    live_one->fd = socket.native_handle();
    live_one->thread = std::thread([this, l = live_one, s = std::move(socket)]() mutable {
      serve(l, s);
      l->forget_fd();
    });
    live.push_back(std::move(live_one));
  }
}

void GameServer::Impl::serve(const std::shared_ptr<Live>& live_one, tcp::socket& socket) {
  // Lives across the loop because a read may take in bytes of the next request, which must be kept
  // for the next turn.
  beast::flat_buffer buffer;
  for (;;) {
    Request request;
    error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    const bool upgrade = websocket::is_upgrade(request);
    {
      // Recorded before any answer goes out, so a test that has seen the answer also finds the
      // request.
      std::lock_guard lock(mutex);
      requests.push_back({std::string(request.method_string()), std::string(request.target()),
                          std::string(request[http::field::authorization]), request.body(),
                          upgrade});
    }
    if (mode == ServerMode::Stall) {
      wait_until_stopping();
      return;
    }
    if (upgrade && request.target() == "/api/ws") {
      if (mode == ServerMode::SilentGame) {
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept(request, ec);
        // The client's first frame arriving (unread) means it saw the handshake complete.
        while (!ec && !stopping && ws.next_layer().available(ec) == 0) {
          // Polls because `available` just reports waiting bytes; an actual read would take in the
          // frame that is meant to stay unread.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!ec && !stopping) {
          std::lock_guard lock(mutex);
          ++websockets_heard;
        }
        wait_until_stopping();
        live_one->forget_fd();  // before `ws` closes the socket
        return;
      }
      play(*live_one, std::move(socket), request);
      return;
    }
    http::write(socket, answer(request), ec);
    // Without keep-alive the connection ends after one answer; otherwise the loop waits for the
    // next request.
    if (ec || !request.keep_alive()) return;
  }
}

// Routes on the exact target, so a query string leads to the 404 at the end. On a known route the
// method is checked first (405), then the sign-in (401), then the body. Runs on connection threads
// and must be called without `mutex`, which it takes itself.
Response GameServer::Impl::answer(const Request& request) {
  const std::string target(request.target());
  const std::string authorization(request[http::field::authorization]);
  const std::string expected = "Bearer " + script.session_token;
  const bool authorized = authorization == expected;
  // With exceptions turned off, malformed or empty JSON gives a discarded value, which fails the
  // `is_object` tests below and becomes an error answer instead of a throw.
  const auto body = nlohmann::json::parse(request.body(), nullptr, false);
  // Locks `mutex`, which is not recursive, so it must not be called with the lock held. An empty
  // user name is sent as JSON null, which stands for an account that has not chosen one.
  const auto player_json = [&] {
    std::lock_guard lock(mutex);
    nlohmann::json player = {{"id", script.user_id}, {"username", nullptr}};
    if (!username.empty()) player["username"] = username;
    return player;
  };

  if (target == "/api/auth/google") {
    if (request.method() != http::verb::post) {
      return error_response(request, http::status::method_not_allowed, "use POST");
    }
    // Any non-empty string is accepted as a token; its content is not looked at.
    if (!body.is_object() || !body.contains("id_token") || !body["id_token"].is_string() ||
        body["id_token"].get<std::string>().empty()) {
      return error_response(request, http::status::unauthorized, "the Google token was refused");
    }
    nlohmann::json signed_in = {{"session_token", script.session_token}};
    signed_in["user"] = player_json();
    return json_response(request, http::status::ok, signed_in);
  }
  if (target == "/api/me") {
    if (request.method() != http::verb::get) {
      return error_response(request, http::status::method_not_allowed, "use GET");
    }
    if (!authorized) return error_response(request, http::status::unauthorized, "not signed in");
    return json_response(request, http::status::ok, player_json());
  }
  if (target == "/api/me/username") {
    if (request.method() != http::verb::put) {
      return error_response(request, http::status::method_not_allowed, "use PUT");
    }
    if (!authorized) return error_response(request, http::status::unauthorized, "not signed in");
    if (!body.is_object() || !body.contains("username") || !body["username"].is_string()) {
      return error_response(request, http::status::bad_request, "a username is needed");
    }
    const std::string wanted = body["username"].get<std::string>();
    if (!valid_username(wanted)) {
      return error_response(request, http::status::bad_request,
                            "use 3 to 16 letters, digits or underscores");
    }
    {
      std::lock_guard lock(mutex);
      // The lock ends with this block because `player_json` below takes it again.
      username = wanted;
    }
    return json_response(request, http::status::ok, player_json());
  }
  return error_response(request, http::status::not_found, "no such route");
}

namespace {

// One WebSocket conversation, run as coroutines on its connection's own io_context: a reader
// answering each message, a writer draining the outbox one frame at a time, and the scripted
// rounds on timers.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // `bell_` takes its executor from `ws_`, so `ws_` must stay declared before it.
  Session(ServerState& server, int index, websocket::stream<tcp::socket> ws)
      : server_(server), index_(index), ws_(std::move(ws)), bell_(ws_.get_executor()) {}

  // Each coroutine gets its own `shared_ptr`, which keeps the session alive until the last one
  // finishes. They all run on the one thread inside `io.run()`, so the session's own fields need
  // no lock; just the records in `server_` do.
  void run(asio::io_context& io) {
    asio::co_spawn(io, read_loop(shared_from_this()), asio::detached);
    asio::co_spawn(io, write_loop(shared_from_this()), asio::detached);
  }

 private:
  static asio::awaitable<void> read_loop(std::shared_ptr<Session> self) {
    for (;;) {
      beast::flat_buffer buffer;
      error_code ec;
      co_await self->ws_.async_read(buffer, tie_error(ec));
      if (ec) break;
      // Binary frames are skipped without being recorded.
      if (!self->ws_.got_text()) continue;
      self->receive(beast::buffers_to_string(buffer.data()));
    }
    self->closed_ = true;
    // A round or rival timer that is still pending is not cancelled; it runs out, sees the new
    // value and stops there.
    ++self->generation_;  // ends a running round
    self->bell_.cancel();
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Session> self) {
    while (!self->closed_) {
      if (self->outbox_.empty()) {
        // Sleeps until `send` or the end of `read_loop` cancels the timer. Nothing can be queued
        // between the empty check and the wait, since the coroutine does not give up the thread in
        // between. The cancel arrives as an error, which is ignored because the loop checks its
        // conditions again.
        self->bell_.expires_at(Clock::time_point::max());
        error_code ec;
        co_await self->bell_.async_wait(tie_error(ec));
        continue;
      }
      // Moved into the coroutine frame because `asio::buffer` only points at the text, which must
      // last until the write completes.
      const std::string text = std::move(self->outbox_.front());
      self->outbox_.pop_front();
      self->ws_.text(true);
      error_code ec;
      co_await self->ws_.async_write(asio::buffer(text), tie_error(ec));
      if (ec) break;
    }
  }

  // Queues rather than writes, since a Beast stream allows one outstanding write at a time. A
  // message that cannot be encoded is dropped. Call it on the session's thread.
  void send(const ServerMessage& message) {
    auto text = net::encode(message);
    if (!text) return;
    outbox_.push_back(std::move(*text));
    bell_.cancel();
  }

  void receive(std::string text) {
    auto message = net::decode_client_message(text);
    if (!message) {
      std::lock_guard lock(server_.mutex);
      server_.undecodable.push_back(std::move(text));
      return;
    }
    {
      std::lock_guard lock(server_.mutex);
      // Counts a connection once, at its first message that decodes; undecodable text does not
      // count.
      if (!heard_) ++server_.websockets_heard;
      server_.messages.push_back({index_, std::move(text), *message});
    }
    heard_ = true;
    // Picks the `handle` overload for the message's type, after the message is recorded, so a test
    // that sees the reply also finds the message in `messages`.
    std::visit([this](const auto& m) { handle(m); }, *message);
  }

  void handle(const client_message::Hello& hello) {
    if (hello.session != server_.script.session_token) {
      send(server_message::Error{"please sign in again"});
      return;
    }
    signed_in_ = true;
    send(server_message::Welcome{server_.script.username});
  }

  void handle(const client_message::CreateRoom& create) {
    if (!signed_in_) return send(server_message::Error{"say hello first"});
    if (create.team_size < 2 || create.team_size > 4) {
      return send(server_message::Error{"rooms are 2 v 2, 3 v 3 or 4 v 4"});
    }
    room_ = RoomState{server_.script.room_code,
                      create.team_size,
                      {{server_.script.username, Team::Red, true}},
                      true,
                      false};
    send(server_message::Room{*room_});
    // The room starts with Red alone. The rival joins as Blue after the scripted delay, and until
    // then StartMatch is refused for want of a second team.
    asio::co_spawn(ws_.get_executor(), rival_joins(shared_from_this(), generation_),
                   asio::detached);
  }

  void handle(const client_message::JoinRoom& join) {
    if (!signed_in_) return send(server_message::Error{"say hello first"});
    if (join.code != server_.script.room_code) {
      return send(server_message::Error{"no room with that code"});
    }
    // The rival is already here as Red and the local player becomes Blue. Both flags are false, so
    // a StartMatch from this room is refused.
    room_ = RoomState{
        server_.script.room_code,
        2,
        {{server_.script.rival, Team::Red, true}, {server_.script.username, Team::Blue, false}},
        false,
        false};
    send(server_message::Room{*room_});
  }

  void handle(const client_message::LeaveRoom&) {
    room_.reset();
    // Makes a waiting `rival_joins` or `round` stop at its next check. This is the one place that
    // empties `room_`, so a coroutine whose generation still matches knows that the room is there.
    ++generation_;
    send(server_message::LeftRoom{});
  }

  void handle(const client_message::StartMatch&) {
    if (!room_ || !room_->you_are_host) {
      return send(server_message::Error{"only the host can start the match"});
    }
    if (room_->playing) return send(server_message::Error{"the match is already running"});
    const auto has = [this](Team team) {
      return std::any_of(room_->players.begin(), room_->players.end(),
                         [team](const RoomPlayer& p) { return p.team == team; });
    };
    if (!has(Team::Red) || !has(Team::Blue)) {
      return send(server_message::Error{"both teams need a player"});
    }
    // Refuses a second StartMatch until `round` clears it after the results.
    room_->playing = true;
    inputs_ = 0;
    asio::co_spawn(ws_.get_executor(), round(shared_from_this(), generation_), asio::detached);
  }

  void handle(const client_message::Input&) { ++inputs_; }
  void handle(const client_message::Ping& ping) { send(server_message::Pong{ping.sent}); }

  // Waits, then tells whether the caller may go on. For example, a round started at generation 0
  // gets false if LeaveRoom made it 1 meanwhile. Callers must return on false without touching
  // `room_`.
  static asio::awaitable<bool> pause(std::shared_ptr<Session> self,
                                     std::chrono::milliseconds how_long, int generation) {
    asio::steady_timer timer(self->ws_.get_executor());
    timer.expires_after(how_long);
    error_code ec;
    co_await timer.async_wait(tie_error(ec));
    co_return !self->closed_ && self->generation_ == generation;
  }

  static asio::awaitable<void> rival_joins(std::shared_ptr<Session> self, int generation) {
    const bool going_on = co_await pause(self, self->server_.script.rival_joins_after, generation);
    if (!going_on) co_return;
    if (!self->room_) co_return;
    self->room_->players.push_back({self->server_.script.rival, Team::Blue, false});
    self->send(server_message::Room{*self->room_});
  }

  // Builds the k-th frame from `k` alone, so the same `k` gives the same picture. At k = 10 the
  // time left is 300 - 0.33 = 299.67 and the rival stands at x = 3.0 + 0.2 = 3.2. The kill shows
  // in every frame from k = 1 on.
  Snapshot snapshot(int k) const {
    const GameScript& script = server_.script;
    Snapshot s;
    s.time_left = 300.0f - 0.033f * static_cast<float>(k);
    PlayerState me = player(1, script.username, Team::Red, {-2.0f, 1.0f});
    PlayerState rival =
        player(2, script.rival, Team::Blue, {3.0f + 0.02f * static_cast<float>(k), 1.0f});
    if (k >= 1) {
      // The kill of the second snapshot: the local player climbs one slot, the rival is down.
      s.red_kills = 1;
      me.kills = 1;
      me.best_streak = 1;
      me.slot = 1;
      me.weapon = "M416";
      me.category = Category::AssaultRifle;
      me.next_weapon = "SKS";
      me.ammo = 29;
      rival.deaths = 1;
      rival.health = 0.0f;
      rival.alive = false;
      rival.respawn_in = 3.0f;
    }
    // Events belong to one frame only; repeating them later would report the same kill again.
    if (k == 1) {
      s.events = {match_event::Shot{1, {-1.5f, 1.0f}, {1.0f, 0.0f}, Category::Smg},
                  match_event::Hit{2, 1, {3.0f, 1.0f}, 40.0f, {1.0f, 0.0f}},
                  match_event::Kill{1, 2, {3.0f, 1.0f}}, match_event::NewWeapon{1, 1, "M416"}};
      s.bullets = {BulletState{{0.5f, 1.0f}, {1.0f, 0.0f}}};
    }
    s.players = {me, rival};
    return s;
  }

  static asio::awaitable<void> round(std::shared_ptr<Session> self, int generation) {
    const GameScript& script = self->server_.script;
    bool going_on = co_await pause(self, script.start_delay, generation);
    if (!going_on) co_return;
    self->send(server_message::MatchStarted{1, script.map});
    self->send(server_message::Room{*self->room_});
    const auto began = Clock::now();
    int k = 0;
    for (;; ++k) {
      // Frames 0, 1 and 2 go out before inputs can decide the round, so the kill at k = 1 is shown
      // first. With enough inputs by then, the result comes in frame 3. The time limit ends the
      // round as well, with the same Red win, so a client that sends no input still gets a result.
      const bool played = k >= 3 && self->inputs_ >= script.inputs_before_result;
      if (played || Clock::now() - began > script.round_limit) break;
      self->send(server_message::Snapshot{self->snapshot(k)});
      going_on = co_await pause(self, script.snapshot_interval, generation);
      if (!going_on) co_return;
    }
    Snapshot last = self->snapshot(k);
    last.result = match_result::Won{Team::Red};
    // Replaces the frame's events, leaving just the end of the match.
    last.events = {match_event::Over{match_result::Won{Team::Red}}};
    self->send(server_message::Snapshot{std::move(last)});
    {
      std::lock_guard lock(self->server_.mutex);
      // Counted when the result is queued, which is before the writer has sent it, so a client may
      // not have seen it yet.
      ++self->server_.rounds_decided;
    }
    going_on = co_await pause(self, script.results_after, generation);
    if (!going_on) co_return;
    // Reached only if the player stayed through the results; the room can then start another
    // match.
    self->room_->playing = false;
    self->send(server_message::Room{*self->room_});
  }

  ServerState& server_;
  int index_;
  websocket::stream<tcp::socket> ws_;
  asio::steady_timer bell_;
  std::deque<std::string> outbox_;
  bool closed_ = false;
  bool heard_ = false;
  bool signed_in_ = false;
  int generation_ = 0;  // a new value ends the timers of the room or round before
  std::optional<RoomState> room_;
  std::size_t inputs_ = 0;  // in the current round
};

}  // namespace

void GameServer::Impl::play(Live& live_one, tcp::socket socket, const Request& request) {
  websocket::stream<tcp::socket> ws(std::move(socket));
  error_code ec;
  ws.accept(request, ec);
  if (ec) {
    live_one.forget_fd();  // before `ws` closes the socket
    return;
  }
  int index = 0;
  {
    std::lock_guard lock(mutex);
    index = websockets++;
  }
  auto session = std::make_shared<Session>(*this, index, std::move(ws));
  session->run(*live_one.io);
  // Leaves the coroutines as the session's only owners, so it goes away with the last of them.
  session.reset();
  // Blocks the connection's thread until the coroutines have finished, including any timer still
  // running out, or until `end` stops the context.
  live_one.io->run();
}

GameServer::GameServer(ServerMode mode, GameScript script) : impl_(std::make_unique<Impl>()) {
  impl_->mode = mode;
  // Copied before `script` is moved from on the next line. Everything is set before the accept
  // thread starts, which is why `mode` and `script` are read without a lock.
  impl_->username = script.username;
  impl_->script = std::move(script);
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

GameServer::~GameServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  {
    // Wakes the blocking accept.
    asio::io_context io;
    tcp::socket poke(io);
    error_code ec;
    poke.connect(impl_->acceptor.local_endpoint(), ec);
    // Joined before `live` is copied, so no connection can be added afterwards.
    impl_->accept_thread.join();
  }
  std::vector<std::shared_ptr<Live>> all;
  {
    std::lock_guard lock(impl_->mutex);
    // Copied so that the lock is free during the joins: connection threads may need it to finish.
    all = impl_->live;
  }
  // Ends every connection before joining the first, so they wind down side by side.
  for (const auto& l : all) l->end();
  for (const auto& l : all) {
    if (l->thread.joinable()) l->thread.join();
  }
}

std::uint16_t GameServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string GameServer::url() const {
  return fmt::format("http://127.0.0.1:{}", port());
}

// A reference into the server, valid as long as the server lives.
const GameScript& GameServer::script() const {
  return impl_->script;
}

std::vector<HttpRecord> GameServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<MessageRecord> GameServer::messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->messages;
}

// Counts decoded messages from all connections together; undecodable ones are left out.
std::size_t GameServer::count(std::string_view tag) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(
      std::count_if(impl_->messages.begin(), impl_->messages.end(),
                    [tag](const MessageRecord& r) { return net::tag_of(r.message) == tag; }));
}

std::vector<std::string> GameServer::undecodable() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->undecodable;
}

int GameServer::websockets_heard() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->websockets_heard;
}

int GameServer::rounds_decided() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->rounds_decided;
}

}  // namespace tarvex::testing
