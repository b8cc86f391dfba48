#include "client/online/game_connection.hpp"
#include "client/online/catching_up.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/channel.hpp"
#include "tests/client/online/connection_server.hpp"
#include "tests/client/online/loopback.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::online {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::Peer;
using ::testing::StartsWith;
using testing::WsServer;

// The longest a test waits for something it expects, not a fixed delay; waits end as soon as the
// awaited item arrives.
constexpr auto kDeadline = 10s;

// Every event up to and including Closed, or what came before the deadline.
std::vector<NetEvent> events_until_closed(GameConnection& c) {
  std::vector<NetEvent> out;
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    // Waits in short slices so that the overall deadline is checked again even when no event
    // comes.
    auto e = c.events().recv_for(20ms);
    if (!e) {
      // The channel ended without a Closed event; the list is returned as it is and
      // closed_reason() shows the gap.
      if (e.error() == RecvError::Disconnected) break;
      continue;
    }
    out.push_back(std::move(*e));
    if (std::holds_alternative<net_event::Closed>(out.back())) break;
  }
  return out;
}

// The bracketed placeholders match none of the expected reasons, so a missing Closed fails the
// caller's check with a readable text.
std::string closed_reason(const std::vector<NetEvent>& events) {
  if (events.empty()) return "<no events>";
  const auto* closed = std::get_if<net_event::Closed>(&events.back());
  return closed ? closed->reason : "<not closed>";
}

// Texts the server script read, in order, handed over to the test thread.
struct Inbox {
  Sender<std::string> tx;
  Receiver<std::string> rx;
  // Delegates because both ends have to come from one call to channel().
  Inbox() : Inbox(channel<std::string>()) {}
  explicit Inbox(std::pair<Sender<std::string>, Receiver<std::string>> p)
      : tx(std::move(p.first)), rx(std::move(p.second)) {}

  // Returns fewer than count when the deadline passes, so callers check the size before indexing.
  std::vector<std::string> take(std::size_t count) {
    std::vector<std::string> out;
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (out.size() < count && std::chrono::steady_clock::now() < until) {
      if (auto text = rx.recv_for(20ms)) out.push_back(std::move(*text));
    }
    return out;
  }
};

// Version 5's hello always writes whether it is a rejoin; version 4's has no such key.
std::string hello_text(std::string_view session, int version = 5) {
  return fmt::format(R"({{"type":"hello","version":{},"session":"{}"{}}})", version, session,
                     version >= 5 ? R"(,"rejoin":null)" : "");
}

constexpr std::string_view kWelcome5 =
    R"({"type":"welcome","username":"ann","version":5,"quick_play":false,"rejoin_seconds":60})";

TEST(WebsocketUrl, FromServerUrl) {
  // http becomes ws and https becomes wss, trailing slashes go, and the path is appended. An
  // address without a scheme is not repaired here: "play.example:9000" comes out without one and
  // is refused by parse_ws_url in the next test.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1:8080/", "ws://127.0.0.1:8080/api/ws"},
      {"https://play.example///", "wss://play.example/api/ws"},
      {"https://play.example", "wss://play.example/api/ws"},
      {"play.example:9000", "play.example:9000/api/ws"},
      {"ws://already.example/", "ws://already.example/api/ws"},
  };
  for (const auto& [server, url] : cases) EXPECT_EQ(websocket_url(server), url) << server;
}

TEST(WebsocketUrl, Parsing) {
  // The fields are the TLS flag, the host, the host as written in the URL, the port and the
  // request target.
  EXPECT_EQ(parse_ws_url("ws://127.0.0.1:8080/api/ws"),
            (WsUrl{false, "127.0.0.1", "127.0.0.1", "8080", "/api/ws"}));
  // The scheme is matched without regard to case while the host keeps its spelling. The port
  // defaults to 443, a missing path becomes "/", and the fragment is dropped.
  EXPECT_EQ(parse_ws_url("WSS://Play.example?x=1#frag"),
            (WsUrl{true, "Play.example", "Play.example", "443", "/?x=1"}));
  // The two host fields differ here: the brackets belong to the URL form and not to the address
  // itself.
  EXPECT_EQ(parse_ws_url("ws://[::1]:9/a"), (WsUrl{false, "::1", "[::1]", "9", "/a"}));
  // In order: no scheme, a foreign scheme, no host, port 0, a port above 65535, a port that is no
  // number, user information, and an unclosed bracket.
  for (const char* bad : {"play.example:9000/api/ws", "http://h/api/ws", "ws:///api/ws",
                          "ws://h:0/", "ws://h:70000/", "ws://h:x/", "ws://u:p@h/", "ws://[::1/"}) {
    EXPECT_FALSE(parse_ws_url(bad)) << bad;
  }
}

TEST(WebsocketUrl, Redirects) {
  // The query is there to show that it does not leak into resolved targets.
  const WsUrl from{true, "a.example", "a.example", "443", "/api/ws?x"};
  EXPECT_EQ(resolve_redirect(from, "/moved"),
            (WsUrl{true, "a.example", "a.example", "443", "/moved"}));
  // A relative path replaces the last segment, so "/api/ws?x" with "other" gives "/api/other".
  EXPECT_EQ(resolve_redirect(from, "other"),
            (WsUrl{true, "a.example", "a.example", "443", "/api/other"}));
  // A location starting with two slashes replaces host and port but keeps the scheme, here TLS.
  EXPECT_EQ(resolve_redirect(from, "//b.example:1/ws"),
            (WsUrl{true, "b.example", "b.example", "1", "/ws"}));
  // http and https are accepted as ws and wss, each with its own default port, so a redirect may
  // also turn TLS off.
  EXPECT_EQ(resolve_redirect(from, "http://b.example/ws"),
            (WsUrl{false, "b.example", "b.example", "80", "/ws"}));
  EXPECT_EQ(resolve_redirect(from, "https://b.example/ws"),
            (WsUrl{true, "b.example", "b.example", "443", "/ws"}));
  EXPECT_FALSE(resolve_redirect(from, "ftp://b.example/"));
}

TEST(GameConnection, HelloFirstThenEveryMessageInQueueOrderThenCloseWithoutStatus) {
  Inbox inbox;
  bool client_closed = false;
  std::uint16_t code = 1;
  {
    WsServer server([&](Peer& peer) {
      auto hello = peer.read();
      if (hello) inbox.tx.send(std::move(*hello));
      peer.send_text(kWelcome5);
      while (auto text = peer.read()) inbox.tx.send(std::move(*text));
      client_closed = peer.client_closed();
      code = peer.close_code();
    });
    {
      GameConnection c = GameConnection::open_url(server.url(), "token-1");
      // A burst queued while the connection is still being made, and another once it is open.
      for (int i = 0; i < 300; ++i) c.send(client_message::Ping{static_cast<double>(i)});
      const auto hello = inbox.take(1);
      ASSERT_EQ(hello.size(), 1u);
      EXPECT_EQ(hello[0], hello_text("token-1"));
      for (int i = 300; i < 600; ++i) c.send(client_message::Ping{static_cast<double>(i)});
      const auto texts = inbox.take(600);
      ASSERT_EQ(texts.size(), 600u);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        auto message = net::decode_client_message(texts[i]);
        ASSERT_TRUE(message) << texts[i];
        const auto* ping = std::get_if<client_message::Ping>(&*message);
        ASSERT_TRUE(ping) << texts[i];
        EXPECT_EQ(ping->sent, static_cast<double>(i));
      }
      const auto welcome = c.events().recv_for(kDeadline);
      ASSERT_TRUE(welcome);
      EXPECT_TRUE(std::holds_alternative<net_event::Message>(*welcome));
      EXPECT_EQ(c.try_recv().error(), RecvError::Empty);  // idle: nothing more to report
    }  // dropped while idle: the thread says goodbye and is joined here
  }    // the server has seen the end of the connection
  EXPECT_TRUE(client_closed);
  EXPECT_EQ(code, 0);  // a Close frame without a status code
}

TEST(GameConnection, DropDoesNotWaitForAServerThatStoppedReading) {
  auto gate = channel<int>();
  Inbox inbox;
  WsServer server([&](Peer& peer) {
    if (auto text = peer.read()) inbox.tx.send(std::move(*text));
    peer.send_text(kWelcome5);
    (void)gate.second.recv_for(kDeadline);  // reads nothing more until the test is over
  });
  {
    GameConnection c = GameConnection::open_url(server.url(), "s");
    ASSERT_EQ(inbox.take(1).size(), 1u);
    // Far more than the socket buffers hold, so a write is stuck when the handle goes.
    const std::string code(4096, 'x');
    for (int i = 0; i < 20000; ++i) c.send(client_message::JoinRoom{code});
  }  // returns although the backlog can never be written
  gate.first.send(1);
}

#ifdef __linux__
std::size_t thread_count() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

TEST(GameConnection, ClosingInTheBackgroundNeverWaitsYetLeavesNoThreadBehind) {
  auto gate = channel<int>();
  Inbox inbox;
  WsServer server([&](Peer& peer) {
    if (auto text = peer.read()) inbox.tx.send(std::move(*text));
    peer.send_text(kWelcome5);
    (void)gate.second.recv_for(kDeadline);  // never answers the goodbye
  });
  const std::size_t before = thread_count();
  {
    Closing closing;
    GameConnection c = GameConnection::open_url(server.url(), "s");
    ASSERT_EQ(inbox.take(1).size(), 1u);
    const std::string code(4096, 'x');
    for (int i = 0; i < 20000; ++i) c.send(client_message::JoinRoom{code});
    closing.add(std::move(c));  // returns with the backlog stuck in the socket
    closing.drop_ended();
    EXPECT_EQ(closing.size(), 1u);
    EXPECT_GT(thread_count(), before);
  }  // the goodbye is given its bounded time and the thread joined
  EXPECT_EQ(thread_count(), before);
  gate.first.send(1);
}
#endif

TEST(GameConnection, HelloCarriesTheSessionVerbatim) {
  Inbox inbox;
  WsServer server([&](Peer& peer) {
    if (auto text = peer.read()) inbox.tx.send(std::move(*text));
    while (peer.read()) {
    }
  });
  // Goes through open(), which builds the WebSocket address itself, so the doubled slash is also
  // covered.
  GameConnection c = GameConnection::open(fmt::format("http://127.0.0.1:{}//", server.port()), "");
  // Queued before the connection exists, yet the hello still has to be the first text.
  c.send(client_message::LeaveRoom{});
  const auto texts = inbox.take(1);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], hello_text(""));
}

// Everything the client sent on each connection, the server answering `hello` as `answer` says.
struct Conversation {
  std::vector<std::vector<std::string>> connections;
  std::vector<NetEvent> events;
};

// `texts` is how many the server should read over all connections.
Conversation converse(const std::function<std::string(std::size_t)>& answer,
                      const std::vector<ClientMessage>& queued, std::size_t texts) {
  auto [tx, rx] = channel<std::pair<std::size_t, std::string>>();
  std::size_t accepted = 0;
  WsServer server([&, tx = tx](Peer& peer) mutable {
    const std::size_t n = accepted++;
    auto hello = peer.read();
    if (!hello) return;
    tx.send({n, *hello});
    // Long enough for anything sent out of turn to arrive before the answer.
    std::this_thread::sleep_for(100ms);
    peer.send_text(answer(n));
    while (auto text = peer.read()) tx.send({n, std::move(*text)});
  });
  Conversation out;
  GameConnection c = GameConnection::open_url(server.url(), "tok");
  for (const ClientMessage& m : queued) c.send(m);
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  for (std::size_t got = 0; got < texts && std::chrono::steady_clock::now() < until;) {
    if (auto text = rx.recv_for(20ms)) {
      if (out.connections.size() <= text->first) out.connections.resize(text->first + 1);
      out.connections[text->first].push_back(std::move(text->second));
      ++got;
    }
  }
  while (auto e = c.events().recv_for(50ms)) out.events.push_back(std::move(*e));
  return out;
}

TEST(GameConnection, HoldsMessagesUntilWelcomeAndSendsThemInItsVersion) {
  InputState move;
  move.move_axis = {1.0f, 0.0f};
  const std::vector<ClientMessage> queued = {client_message::JoinRoom{"ABC123"},
                                             client_message::Input{move, 0},
                                             client_message::Input{move, 1}};
  const auto talk = converse([](std::size_t) { return std::string(kWelcome5); }, queued, 4);
  ASSERT_EQ(talk.connections.size(), 1u);
  const auto& texts = talk.connections[0];
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], hello_text("tok"));
  for (std::size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(net::decode_client_message(texts[i + 1], net::Version::V5).value(), queued[i]);
  }
  EXPECT_THAT(texts[3], HasSubstr(R"("seq":1)"));
  ASSERT_FALSE(talk.events.empty());
  EXPECT_EQ(std::get<net_event::Message>(talk.events[0]).message,
            ServerMessage(server_message::Welcome{"ann", 5, false, 60}));
}

TEST(GameConnection, ARefusedVersionIsAskedAgainAsFourWithTheHeldMessages) {
  InputState move;
  move.move_axis = {0.0f, 1.0f};
  const std::vector<ClientMessage> queued = {client_message::CreateRoom{2},
                                             client_message::Input{move, 0}};
  const auto talk = converse(
      [](std::size_t n) {
        return n == 0 ? std::string(R"({"type":"error","message":"unsupported protocol version"})")
                      : std::string(R"({"type":"welcome","username":"ann"})");
      },
      queued, 4);
  ASSERT_EQ(talk.connections.size(), 2u);
  // Nothing but hello reached the server that refused it: all of it would have been lost.
  EXPECT_EQ(talk.connections[0], std::vector<std::string>{hello_text("tok")});
  const auto& texts = talk.connections[1];
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], hello_text("tok", 4));
  EXPECT_EQ(texts[1], net::encode(queued[0]).value());
  EXPECT_EQ(texts[2], net::encode(queued[1]).value());  // version 4's bytes, without seq
  // The refusal is the connection's own business; the application sees a version-4 welcome.
  ASSERT_FALSE(talk.events.empty());
  EXPECT_EQ(std::get<net_event::Message>(talk.events[0]).message,
            ServerMessage(server_message::Welcome{"ann", 0}));
}

TEST(GameConnection, ServerMessagesArriveInOrderBeforeABadOne) {
  // Not JSON, an unknown type, and text that is not UTF-8 (which the WebSocket layer itself
  // refuses): each is a message that failed to decode, not a broken connection.
  for (const std::string_view bad :
       {std::string_view("{not json"), std::string_view(R"({"type":"teleport"})"),
        std::string_view("{\"type\":\"error\",\"message\":\"\xff\"}")}) {
    WsServer server([&](Peer& peer) {
      peer.read();  // hello
      peer.send_text(kWelcome5);
      peer.send_text(R"({"sent":12.5,"type":"pong"})");
      peer.send_text(bad);
      while (peer.read()) {
      }
    });
    GameConnection c = GameConnection::open_url(server.url(), "s");
    const auto events = events_until_closed(c);
    ASSERT_EQ(events.size(), 3u) << bad;
    const std::vector<ServerMessage> expected = {server_message::Welcome{"ann", 5, false, 60},
                                                 server_message::Pong{12.5}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const NetEvent& event = events.at(i);
      ASSERT_TRUE(std::holds_alternative<net_event::Message>(event)) << i;
      EXPECT_EQ(std::get<net_event::Message>(event).message, expected[i]);
    }
    EXPECT_THAT(closed_reason(events), StartsWith("bad message from server: ")) << bad;
    EXPECT_GT(closed_reason(events).size(), std::string_view("bad message from server: ").size());
  }
}

// A snapshot of about 300 KB whose one event and clock both carry `k`.
std::string numbered_snapshot(std::uint32_t k, bool last) {
  Snapshot s;
  // The clock repeats k so that a test can tell which snapshot's states it received, independently
  // of the events.
  s.time_left = static_cast<float>(k);
  PlayerState p;
  p.id = 1;
  p.name = "ann";
  s.players = {p};
  // The bullets provide the bulk, and their count later shows whether the states were read or
  // skipped.
  s.bullets.assign(12000, BulletState{{1.25f, 2.5f}, {0.6f, 0.8f}});
  s.events = {match_event::Respawn{k}};
  if (last) s.result = match_result::Draw{};
  return net::encode(ServerMessage{server_message::Snapshot{std::move(s)}}).value();
}

TEST(CatchingUp, SkipsStatesOnlyWhileBehindAndLosesNoEvent) {
  const std::string s0 = numbered_snapshot(0, false), s1 = numbered_snapshot(1, false);
  const std::string done = numbered_snapshot(2, true);
  const std::string left = R"({"type":"left_room"})";
  const auto respawns = [](const ServerMessage& m) {
    std::vector<PlayerId> out;
    for (const MatchEvent& e : std::get<server_message::Snapshot>(m).snapshot.events) {
      out.push_back(std::get<match_event::Respawn>(e).player);
    }
    return out;
  };
  // True when the snapshot came with its states, recognised by the full number of bullets.
  const auto whole = [](const ServerMessage& m) {
    return std::get<server_message::Snapshot>(m).snapshot.bullets.size() == 12000u;
  };
  {  // in step with the stream: everything as it comes
    CatchingUp c;
    // The second argument says whether something newer is already waiting; false means the caller
    // is up to date.
    EXPECT_EQ(c.take(s0, false).value().size(), 1u);
    EXPECT_EQ(c.take(s1, false).value().size(), 1u);
  }
  {  // behind: states skipped until nothing newer is waiting
    CatchingUp c;
    // Nothing is handed out yet, but the event of s0 is kept and comes first in the next delivered
    // snapshot, giving 0 then 1.
    EXPECT_TRUE(c.take(s0, true).value().empty());
    const auto d = c.take(s1, false).value();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(whole(d[0]));
    EXPECT_EQ(respawns(d[0]), (std::vector<PlayerId>{0, 1}));
  }
  {  // the result is always read whole, behind or not
    CatchingUp c;
    EXPECT_TRUE(c.take(s0, true).value().empty());
    // The flag still says behind, yet the snapshot carrying the result is delivered at once, with
    // the kept event 0 ahead of its own 2.
    const auto d = c.take(done, true).value();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(whole(d[0]));
    EXPECT_EQ(respawns(d[0]), (std::vector<PlayerId>{0, 2}));
  }
  {  // another message, or the end, after a skipped snapshot brings that snapshot back whole
    CatchingUp c;
    EXPECT_TRUE(c.take(s0, true).value().empty());
    EXPECT_TRUE(c.take(s1, true).value().empty());
    // A message that is no snapshot forces out the held one first, so the order of the stream is
    // preserved.
    const auto d = c.take(left, true).value();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_TRUE(whole(d[0]));
    // A clock of 1 shows that the states are those of the newest skipped snapshot, while the
    // events of both are kept.
    EXPECT_EQ(std::get<server_message::Snapshot>(d[0]).snapshot.time_left, 1.0f);
    EXPECT_EQ(respawns(d[0]), (std::vector<PlayerId>{0, 1}));
    EXPECT_EQ(d[1], ServerMessage{server_message::LeftRoom{}});
    // Nothing is held after that delivery, so a flush adds nothing; the next lines hold a snapshot
    // again and flush it.
    EXPECT_TRUE(c.flush().value().empty());
    EXPECT_TRUE(c.take(s0, true).value().empty());
    EXPECT_EQ(c.flush().value().size(), 1u);
  }
  {  // states that were skipped are still checked before they are used
    CatchingUp c;
    std::string broken = s0;
    // The replaced text, "name":"ann" with its quotes, is 12 characters long. A number in place of
    // the name keeps the JSON valid but breaks the player's type.
    broken.replace(broken.find(R"("name":"ann")"), 12, R"("name":5)");
    // No error yet, because the states were skipped; the flush is where they are read and the
    // fault is named by its path.
    EXPECT_TRUE(c.take(broken, true).value().empty());
    EXPECT_THAT(c.flush().error(), HasSubstr("players[0].name"));
  }
}

TEST(CatchingUp, AppliesEveryDeltaEvenWhileBehindAndDeliversTheNewestWhole) {
  // Ann walks east a metre a snapshot; each snapshot has one respawn event numbered as it.
  std::vector<Snapshot> sent;
  std::vector<std::string> texts;
  for (std::uint32_t k = 0; k < 5; ++k) {
    Snapshot s;
    s.time_left = 100.0f - static_cast<float>(k);
    PlayerState p;
    p.id = 1;
    p.name = "ann";
    p.position = {static_cast<float>(k), 0.0f};
    p.aim = {1.0f, 0.0f};
    s.players = {p};
    s.events = {match_event::Respawn{k}};
    if (k == 4) s.result = match_result::Draw{};
    s = net::wire_rounded(s);
    texts.push_back(net::encode_delta(sent.empty() ? nullptr : &sent.back(), s).value());
    sent.push_back(s);
  }
  CatchingUp c(net::Version::V5);
  EXPECT_EQ(c.take(texts[0], false).value(),
            (std::vector<ServerMessage>{server_message::Snapshot{sent[0]}}));
  // Behind: deltas 1 and 2 are applied but wait; 3 comes out whole with their events.
  EXPECT_TRUE(c.take(texts[1], true).value().empty());
  EXPECT_TRUE(c.take(texts[2], true).value().empty());
  const auto third = c.take(texts[3], false).value();
  ASSERT_EQ(third.size(), 1u);
  Snapshot expected = sent[3];
  expected.events = {match_event::Respawn{1}, match_event::Respawn{2}, match_event::Respawn{3}};
  EXPECT_EQ(std::get<server_message::Snapshot>(third[0]).snapshot, expected);
  // The result comes out at once, behind or not, and a delta that does not fit is an error.
  EXPECT_EQ(c.take(texts[4], true).value(),
            (std::vector<ServerMessage>{server_message::Snapshot{sent[4]}}));
  EXPECT_THAT(c.take(R"({"type":"delta","moved":[9,0,0,0]})", false).error(),
              HasSubstr("no player 9"));
}

TEST(GameConnection, SnapshotsFasterThanTheyAreReadLoseNoEventAndNoLatestState) {
  // Sent back to back, so the client finds newer ones waiting and skips states it would never
  // draw; the last, which carries the result, and the room after it must come through whole.
  constexpr std::uint32_t kCount = 12;
  WsServer server([&](Peer& peer) {
    peer.read();
    for (std::uint32_t k = 0; k < kCount; ++k) {
      peer.send_text(numbered_snapshot(k, k + 1 == kCount));
    }
    peer.send_text(R"({"type":"left_room"})");
    peer.close();
  });
  GameConnection c = GameConnection::open_url(server.url(), "s");
  const auto events = events_until_closed(c);
  // The least possible is one merged snapshot, the room message and Closed. How many snapshots
  // arrive depends on timing, so the checks below hold for any number.
  ASSERT_GE(events.size(), 3u);
  std::vector<PlayerId> respawns;
  // Stops before the last two events, which are the room message and Closed.
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    const auto* m = std::get_if<net_event::Message>(&events[i]);
    ASSERT_NE(m, nullptr);
    const auto& snapshot = std::get<server_message::Snapshot>(m->message).snapshot;
    EXPECT_EQ(snapshot.players.size(), 1u);  // delivered snapshots always have their states
    EXPECT_EQ(snapshot.bullets.size(), 12000u);
    for (const MatchEvent& e : snapshot.events) {
      respawns.push_back(std::get<match_event::Respawn>(e).player);
    }
    // Events carried over from skipped snapshots precede the snapshot's own, so the last one
    // collected must equal its clock.
    EXPECT_EQ(respawns.back(), static_cast<PlayerId>(snapshot.time_left));  // its own come last
  }
  std::vector<PlayerId> all(kCount);
  for (std::uint32_t k = 0; k < kCount; ++k) all[k] = k;
  // Across all delivered snapshots the events must be exactly 0 to 11, which rules out a lost,
  // repeated or reordered one.
  EXPECT_EQ(respawns, all);
  // Third from the end: with five events in total, index 2 is the final snapshot, 3 the room
  // message and 4 Closed.
  const auto& last = std::get<net_event::Message>(events[events.size() - 3]).message;
  EXPECT_TRUE(std::get<server_message::Snapshot>(last).snapshot.result.has_value());
  EXPECT_EQ(std::get<net_event::Message>(events[events.size() - 2]).message,
            ServerMessage{server_message::LeftRoom{}});
  EXPECT_EQ(closed_reason(events), "disconnected");
}

TEST(GameConnection, BinaryAndControlFramesAreIgnoredAndServerCloseIsDisconnected) {
  WsServer server([&](Peer& peer) {
    peer.read();
    peer.send_binary("\x01\x02\x03");
    peer.ping();
    // A valid message in a binary frame: it would appear as an event if the client looked at the
    // content without the frame type.
    peer.send_binary(R"({"type":"left_room"})");
    peer.close();
  });
  GameConnection c = GameConnection::open_url(server.url(), "s");
  const auto events = events_until_closed(c);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(closed_reason(events), "disconnected");
  // Nothing follows Closed: the thread lets go of the channel.
  EXPECT_EQ(c.events().recv_for(kDeadline).error(), RecvError::Disconnected);
  c.send(client_message::StartMatch{});  // silently dropped
}

TEST(GameConnection, ServerVanishingOrFloodingIsALostConnection) {
  const std::function<void(Peer&)> scripts[] = {
      [](Peer& peer) {
        peer.read();
        peer.drop();
      },
      [](Peer& peer) {
        peer.read();
        peer.send_text(std::string(2u << 20, ' '));  // 2 MiB: beyond what the client takes
        // Waits for the client to leave, so that the connection ends on the client's side because
        // of the size.
        while (peer.read()) {
        }
      },
  };
  for (const auto& script : scripts) {
    WsServer server(script);
    GameConnection c = GameConnection::open_url(server.url(), "s");
    const auto events = events_until_closed(c);
    // Closed is the sole event, so the oversized text is not delivered in part either.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THAT(closed_reason(events), StartsWith("connection lost: "));
  }
}

TEST(GameConnection, NoListenerIsCannotConnect) {
  tarvex::testing::ClosedPort closed;
  GameConnection c = GameConnection::open(fmt::format("http://127.0.0.1:{}", closed.port()), "s");
  // A message queued for a connection that never comes about must not add an event or change the
  // reason.
  c.send(client_message::LeaveRoom{});
  const auto events = events_until_closed(c);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(closed_reason(events), StartsWith("cannot connect: "));
  c.send(client_message::LeaveRoom{});  // after the end: dropped without a word
  EXPECT_EQ(c.events().recv_for(kDeadline).error(), RecvError::Disconnected);
}

TEST(GameConnection, OpenNeverWaitsForTheServerAndDropAbortsConnecting) {
  // TCP connects, but the handshake is never answered.
  tarvex::testing::SilentListener silent;
  // Declared after the listener and so destroyed first, while the handshake is still unanswered.
  GameConnection c =
      GameConnection::open_url(fmt::format("ws://127.0.0.1:{}/api/ws", silent.port()), "s");
  c.send(client_message::LeaveRoom{});
  EXPECT_EQ(c.try_recv().error(), RecvError::Empty);
  // Empty instead of Disconnected shows that the thread is still trying after 100 ms and has not
  // given up.
  EXPECT_EQ(c.events().recv_for(100ms).error(), RecvError::Empty);
}  // the destructor aborts the handshake and joins

TEST(GameConnection, UnusableUrlsAreCannotConnect) {
  for (const std::string_view server : {"play.example:9000", "http://[::1"}) {
    // open() does not report a bad address itself; the failure arrives as a Closed event like any
    // other failed connect.
    GameConnection c = GameConnection::open(server, "s");
    const auto events = events_until_closed(c);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THAT(closed_reason(events), StartsWith("cannot connect: ")) << server;
  }
}

TEST(GameConnection, FollowsRedirectsUpToThree) {
  Inbox inbox;
  WsServer server([&](Peer& peer) {
    if (auto text = peer.read()) inbox.tx.send(std::move(*text));
    while (peer.read()) {
    }
  });
  tarvex::testing::StubHttpServer hop2, hop1;
  // The second hop points at the real server with a ws address, while the first points here with
  // an http one, so both kinds of location are followed.
  hop2.answer_with(
      fmt::format("HTTP/1.1 307 Temporary Redirect\r\nLocation: {}\r\nContent-Length: 0\r\n\r\n",
                  server.url()));
  hop1.answer_with(
      fmt::format("HTTP/1.1 302 Found\r\nLocation: {}/elsewhere\r\n"
                  "Content-Length: 0\r\n\r\n",
                  hop2.url()));
  GameConnection c = GameConnection::open(hop1.url(), "tok");
  const auto texts = inbox.take(1);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], hello_text("tok"));
  ASSERT_EQ(hop1.requests().size(), 1u);
  EXPECT_EQ(hop1.requests()[0].target, "/api/ws");
  ASSERT_EQ(hop2.requests().size(), 1u);
  // The path comes from the redirect as given; "/api/ws" is not appended a second time.
  EXPECT_EQ(hop2.requests()[0].target, "/elsewhere");
  // The session travels in the hello and not in a header, so a server that merely redirects does
  // not receive it.
  EXPECT_EQ(hop1.requests()[0].headers.count("authorization"), 0u);
}

TEST(GameConnection, RedirectLoopsAndHttpErrorsAreCannotConnect) {
  tarvex::testing::StubHttpServer loop;
  // The location is the server's own address, so every answer leads back to the same request.
  loop.answer_with(fmt::format(
      "HTTP/1.1 301 Moved\r\nLocation: {}/api/ws\r\nContent-Length: 0\r\n\r\n", loop.url()));
  GameConnection looping = GameConnection::open(loop.url(), "s");
  EXPECT_EQ(closed_reason(events_until_closed(looping)), "cannot connect: too many redirects");
  EXPECT_EQ(loop.requests().size(), 4u);  // the first request and three redirects

  tarvex::testing::StubHttpServer missing;
  missing.answer_with(tarvex::testing::StubHttpServer::response("404 Not Found", "no"));
  GameConnection refused = GameConnection::open(missing.url(), "s");
  const std::string reason = closed_reason(events_until_closed(refused));
  EXPECT_THAT(reason, StartsWith("cannot connect: "));
  // The status has to appear in the reason, so that a refusal can be told from an unreachable
  // server.
  EXPECT_THAT(reason, HasSubstr("404"));
}

// TLS: the client trusts what OpenSSL's environment says, as it does the system's store.
class SecureConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    // This certificate covers both spellings of the loopback host, while the second is valid only
    // for other.example; the refusal test relies on that difference.
    good_ =
        testing::make_certificate(dir_.path(), "good", "localhost", "DNS:localhost,IP:127.0.0.1");
    other_ = testing::make_certificate(dir_.path(), "other", "other.example", "DNS:other.example");
    if (good_.certificate.empty() || other_.certificate.empty()) GTEST_SKIP() << "no openssl";
  }
  // Points OpenSSL at this one file and at a folder that is not created, so the system's
  // certificates do not count. The variables are process-wide and must be set before the
  // connection is opened.
  void trust(const testing::TlsFiles& files) {
    ::setenv("SSL_CERT_FILE", files.certificate.c_str(), 1);
    ::setenv("SSL_CERT_DIR", (dir_.path() / "none").c_str(), 1);
  }

  TempDir dir_;
  testing::TlsFiles good_, other_;
};

TEST_F(SecureConnection, TrustedCertificateForTheHostConnects) {
  trust(good_);
  // The host name is matched by the certificate's DNS entry and the address by its IP entry, so
  // both kinds of check are covered.
  for (const std::string_view host : {"localhost", "127.0.0.1"}) {
    Inbox inbox;
    WsServer server(
        [&](Peer& peer) {
          if (auto text = peer.read()) inbox.tx.send(std::move(*text));
          peer.send_text(R"({"type":"left_room"})");
          while (peer.read()) {
          }
        },
        good_);
    GameConnection c = GameConnection::open_url(server.url(host), "secret");
    const auto texts = inbox.take(1);
    ASSERT_EQ(texts.size(), 1u) << host;
    EXPECT_EQ(texts[0], hello_text("secret"));
    auto e = c.events().recv_for(kDeadline);
    ASSERT_TRUE(e) << host;
    // On failure the single event is passed to closed_reason(), which prints why the connection
    // ended.
    ASSERT_TRUE(std::holds_alternative<net_event::Message>(*e)) << closed_reason({*e});
  }
}

TEST_F(SecureConnection, UntrustedOrMisnamedCertificateIsRefused) {
  struct Case {
    const testing::TlsFiles* trusted;
    const testing::TlsFiles* served;
  };
  // In the first case the name fits but the certificate is not the trusted one; in the second it
  // is trusted but issued for another name. Either fault alone must be enough to refuse.
  for (const Case& k : {Case{&other_, &good_}, Case{&other_, &other_}}) {
    trust(*k.trusted);
    WsServer server([](Peer& peer) { peer.read(); }, *k.served);
    GameConnection c = GameConnection::open_url(server.url("localhost"), "secret");
    EXPECT_THAT(closed_reason(events_until_closed(c)), StartsWith("cannot connect: "));
    // No WebSocket handshake completed, so the hello with the session was never sent to this
    // server.
    EXPECT_EQ(server.accepted(), 0);
  }
}

}  // namespace
}  // namespace tarvex::online
