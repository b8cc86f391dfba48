// Three real nodes on one PostgreSQL database and one Redis: a room lives where it was made and
// is played from the others through Redis, with the room's own bytes, limits and errors;
// an account signs in once across the cluster; a node killed outright is noticed by the others,
// whose members it held are told and keep their connections, and it rejoins when started again;
// a Redis stopped is noticed by every node at once, and relaying resumes when it is back.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "server/cluster/redis.hpp"
#include "tests/server/cluster_fixture.hpp"
#include "tests/server/game_fixture.hpp"

namespace tarvex::testing {
namespace {

namespace redis = server::cluster::redis;

// Snapshots go out 30 a second. A sanitized node on a busy machine falls behind now and then and
// catches up in a burst, so a gap only fails from a stall: a room held up by the dead node (a
// Redis command left waiting has 2 s) would be held that long.
constexpr auto kStall = std::chrono::milliseconds(1000);

double seconds_of(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

class Cluster : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    work.reset();
    clients.clear();
    io.stop();
    if (thread.joinable()) thread.join();
  }

  // A connection past hello on node `node` for the account NAME.
  Client player(const std::string& name, std::size_t node,
                net::Version version = net::Version::V4) {
    if (!tokens.contains(name)) {
      const auto token = cluster.session(name);
      EXPECT_TRUE(token) << name;
      tokens[name] = token.value_or("");
    }
    auto client = load::GameClient::connect(io, "127.0.0.1", cluster.node(node).port(), {},
                                            {.version = version});
    EXPECT_TRUE(client) << name;
    if (!client) return nullptr;
    clients.push_back(client);
    client->hello(tokens[name]);
    const auto welcome = client->next_of<sm::Welcome>();
    EXPECT_TRUE(welcome && welcome->username == name) << name << " on node " << node;
    return client;
  }
  // The next room state with `players` in it.
  static RoomState room_with(const Client& client, std::size_t players) {
    for (int i = 0; i < 10; ++i) {
      const auto room = room_of(client);
      if (room.players.size() == players || room.code.empty()) return room;
    }
    return {};
  }
  static std::optional<std::string> snapshot_text(const Client& client) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      const auto r = client->next(std::chrono::seconds(1));
      if (r && r->message && std::holds_alternative<sm::Snapshot>(*r->message)) return r->text;
    }
    return std::nullopt;
  }
  double metric(std::size_t node, std::string_view line_start) {
    return cluster.metric(node, line_start);
  }

  ClusterOfThree cluster{{"--match-seconds", "60", "--guest-sign-in"}};
  std::map<std::string, std::string> tokens;
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      io.get_executor()};
  std::thread thread;
  std::vector<Client> clients;
};

TEST_F(Cluster, ARoomIsPlayedFromEveryNodeWithItsOwnBytesLimitsAndErrors) {
  const auto ann = player("Ann", 0);
  const auto ben = player("Ben", 1);
  const auto cal = player("Cal", 2);
  const auto dee = player("Dee", 1);
  const auto eve = player("Eve", 2);
  ann->send(cm::CreateRoom{2});
  const std::string code = room_of(ann).code;
  ASSERT_EQ(code.size(), 6u);

  // Joined through each of the other nodes, typed in lower case as a player may.
  std::string typed = code;
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ben->send(cm::JoinRoom{typed});
  EXPECT_EQ(room_with(ben, 2).code, code);
  cal->send(cm::JoinRoom{code});
  const auto three = room_with(cal, 3);
  ASSERT_EQ(three.players.size(), 3u);
  EXPECT_EQ(three.players[0].name, "Ann");
  EXPECT_TRUE(three.players[0].host);
  EXPECT_FALSE(three.you_are_host);
  EXPECT_EQ(room_with(ann, 3).code, code);
  dee->send(cm::JoinRoom{code});
  EXPECT_EQ(room_with(dee, 4).players.size(), 4u);

  // The room's own answers, wherever the member is.
  eve->send(cm::JoinRoom{code});
  EXPECT_EQ(error_of(eve), "the room is full");
  eve->send(cm::JoinRoom{"ZZZZZZ"});
  EXPECT_EQ(error_of(eve), "no room with that code");
  ben->send(cm::StartMatch{});
  EXPECT_EQ(error_of(ben), "only the host can start the match");
  // Leaving, then at once a room of its own node's: each answered, in order.
  dee->send(cm::LeaveRoom{});
  dee->send(cm::CreateRoom{2});
  EXPECT_TRUE(dee->next_of<sm::LeftRoom>());
  const auto own = room_of(dee);
  EXPECT_NE(own.code, code);
  EXPECT_TRUE(own.you_are_host);
  EXPECT_EQ(room_with(ann, 3).players.size(), 3u);

  ann->send(cm::StartMatch{});
  for (const auto& member : {ann, ben, cal}) {
    ASSERT_TRUE(member->next_of<sm::MatchStarted>()) << "a member was not told of the start";
  }
  // A relayed member gets the very text the room's node encoded for its own member.
  std::vector<std::string> at_home;
  for (int i = 0; i < 6; ++i) at_home.push_back(snapshot_text(ann).value_or(""));
  const auto relayed = snapshot_text(cal);
  ASSERT_TRUE(relayed);
  EXPECT_NE(std::ranges::find(at_home, *relayed), at_home.end());
  (void)snapshot_text(ben);

  // Ben signs in on node 2 as well: his node 1 connection gives way, as on one node.
  const auto ben_again = player("Ben", 2);
  EXPECT_EQ(error_of(ben), "signed in elsewhere");
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!ben->closed() && Clock::now() < deadline) (void)ben->next(std::chrono::milliseconds(50));
  EXPECT_TRUE(ben->closed());
  // And out of the room it was relayed into.
  EXPECT_EQ(room_with(ann, 2).players.size(), 2u);
  EXPECT_GE(metric(1, R"(tarvex_relay_messages_total{direction="in"})"), 1.0);
  EXPECT_GE(metric(0, R"(tarvex_relay_messages_total{direction="out"})"), 10.0);
  EXPECT_EQ(metric(2, "tarvex_cluster_nodes"), 3.0);
}

// A member relayed from node 1 drops mid-match and comes back through node 2: the directory
// names the room holding the seat, and the room's node puts the member back in it.
TEST_F(Cluster, ADroppedSeatIsTakenBackThroughAnyNode) {
  const auto ann = player("Ann", 0, net::Version::V5);
  const auto ben = player("Ben", 1, net::Version::V5);
  ann->send(cm::CreateRoom{2});
  const std::string code = room_of(ann).code;
  ben->send(cm::JoinRoom{code});
  ASSERT_EQ(room_with(ben, 2).code, code);
  ann->send(cm::StartMatch{});
  const auto started = ben->next_of<sm::MatchStarted>();
  ASSERT_TRUE(started);
  ben->close();  // no leave_room: a drop
  // The room still lists Ben: his seat waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(room_with(ann, 2).players.size(), 2u);

  auto back = load::GameClient::connect(io, "127.0.0.1", cluster.node(2).port(), {},
                                        {.version = net::Version::V5});
  ASSERT_TRUE(back);
  clients.push_back(back);
  back->send(cm::Hello{5, tokens["Ben"], true});
  ASSERT_TRUE(back->next_of<sm::Welcome>());
  const auto again = back->next_of<sm::MatchStarted>();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->you, started->you);
  EXPECT_TRUE(snapshot_text(back));
}

// Quick play on another node finds the public room that has players rather than make one.
TEST_F(Cluster, QuickPlayFindsAnotherNodesPublicRoom) {
  const auto ann = player("Ann", 0, net::Version::V5);
  const auto ben = player("Ben", 1, net::Version::V5);
  ann->send(cm::QuickPlay{});
  const auto made = room_of(ann);
  ASSERT_TRUE(made.open_to_all);
  // The room's listing is written for the other nodes on the way out, after the answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ben->send(cm::QuickPlay{});
  const auto joined = room_with(ben, 2);
  EXPECT_EQ(joined.code, made.code);
  EXPECT_TRUE(joined.open_to_all);
  EXPECT_EQ(room_with(ann, 2).players.size(), 2u);
}

TEST_F(Cluster, NamesAreUniqueAcrossNodes) {
  std::vector<std::string> guests;
  for (std::size_t node = 0; node < 2; ++node) {
    const auto answer = request("POST", cluster.node(node).url() + "/api/auth/guest", "{}");
    ASSERT_EQ(answer.status, 200) << answer.body;
    guests.push_back(nlohmann::json::parse(answer.body).value("session_token", ""));
  }
  EXPECT_EQ(request("PUT", cluster.node(0).url() + "/api/me/username", R"({"username":"Twin"})",
                    guests[0])
                .status,
            200);
  EXPECT_EQ(request("PUT", cluster.node(1).url() + "/api/me/username", R"({"username":"twin"})",
                    guests[1])
                .status,
            409);
}

TEST_F(Cluster, AKilledNodesRemoteMembersAreToldTheOtherRoomsPlayOnAndItRejoins) {
  // A room on node 0 played from node 1, and one on node 1 played from node 2.
  const auto ann = player("Ann", 0);
  const auto ben = player("Ben", 1);
  const auto cal = player("Cal", 1);
  const auto dee = player("Dee", 2);
  ann->send(cm::CreateRoom{2});
  const std::string doomed = room_of(ann).code;
  ben->send(cm::JoinRoom{doomed});
  ASSERT_EQ(room_with(ben, 2).code, doomed);
  cal->send(cm::CreateRoom{2});
  const std::string lasting = room_of(cal).code;
  dee->send(cm::JoinRoom{lasting});
  ASSERT_EQ(room_with(dee, 2).code, lasting);
  ann->send(cm::StartMatch{});
  cal->send(cm::StartMatch{});
  ASSERT_TRUE(ben->next_of<sm::MatchStarted>());
  ASSERT_TRUE(dee->next_of<sm::MatchStarted>());

  const auto killed_at = Clock::now();  // its key lapses no sooner after the kill than before
  ASSERT_EQ(::kill(cluster.node(0).pid(), SIGKILL), 0);
  // Dee's snapshots, from node 1 through Redis, while Ben waits to be told.
  std::vector<Clock::time_point> dee_snapshots;
  std::optional<Clock::duration> told_after;
  std::string told;
  while (Clock::now() - killed_at < std::chrono::seconds(12) && !told_after) {
    while (const auto r = dee->next(std::chrono::milliseconds(0))) {
      // Those queued before the kill say nothing of what it did.
      if (r->at >= killed_at && r->message && std::holds_alternative<sm::Snapshot>(*r->message)) {
        dee_snapshots.push_back(r->at);
      }
    }
    if (const auto r = ben->next(std::chrono::milliseconds(20)); r && r->message) {
      if (const auto* error = std::get_if<sm::Error>(&*r->message)) {
        told = error->message;
        told_after = Clock::now() - killed_at;
      }
    }
  }
  ASSERT_TRUE(told_after) << "Ben was never told";
  EXPECT_EQ(told, "the room's server stopped");
  // Its listener on Redis goes with it, and the next beat of Ben's node finds it gone: within a
  // second, and 3 s only when the beat is wrong or the nodes stalled (its key would take 5 s).
  EXPECT_LE(*told_after, std::chrono::seconds(3));
  // Kept: it still answers.
  ben->send(cm::Ping{1.5});
  const auto pong = ben->next_of<sm::Pong>();
  EXPECT_TRUE(pong && pong->sent == 1.5);
  EXPECT_FALSE(ben->closed());
  // The other room never paused: about 30 snapshots a second throughout, over their own span
  // (20 allows for a sanitized build on a busy machine), and no stall.
  ASSERT_GE(dee_snapshots.size(), 2u);
  Clock::duration longest{};
  for (std::size_t i = 1; i < dee_snapshots.size(); ++i) {
    longest = std::max(longest, dee_snapshots[i] - dee_snapshots[i - 1]);
  }
  const double rate = static_cast<double>(dee_snapshots.size() - 1) /
                      seconds_of(dee_snapshots.back() - dee_snapshots.front());
  fmt::print(
      "[ figures  ] Ben told {:.2f} s after the kill; the other room meanwhile {} snapshots, "
      "{:.1f} a second, longest gap {:.1f} ms\n",
      seconds_of(*told_after), dee_snapshots.size(), rate, seconds_of(longest) * 1000);
  EXPECT_GE(rate, 20.0);
  EXPECT_LT(longest, kStall);
  // Its rooms have left the directory.
  ben->send(cm::JoinRoom{doomed});
  EXPECT_EQ(error_of(ben), "no room with that code");

  // Started again under its name, it is one of three again and serves rooms.
  ASSERT_TRUE(cluster.start_node(0));
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (metric(2, "tarvex_cluster_nodes") != 3.0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(metric(2, "tarvex_cluster_nodes"), 3.0);
  const auto eve = player("Eve", 0);
  eve->send(cm::CreateRoom{2});
  const std::string fresh = room_of(eve).code;
  ben->send(cm::JoinRoom{fresh});
  EXPECT_EQ(room_with(ben, 2).code, fresh);
}

TEST_F(Cluster, EveryNodeCutsItsTiesWhenRedisStopsAndRelaysAgainOnceItIsBack) {
  // Rooms waiting in their lobbies, where nothing is sent unless a player asks: each node must
  // notice on its own. Ann's room on node 0 has Ben from node 1 and Cal from node 2; Dee's on
  // node 2 has Eve from node 0.
  const auto ann = player("Ann", 0);
  const auto ben = player("Ben", 1);
  const auto cal = player("Cal", 2);
  const auto dee = player("Dee", 2);
  const auto eve = player("Eve", 0);
  ann->send(cm::CreateRoom{2});
  const std::string code = room_of(ann).code;
  ben->send(cm::JoinRoom{code});
  ASSERT_EQ(room_with(ben, 2).code, code);
  cal->send(cm::JoinRoom{code});
  ASSERT_EQ(room_with(cal, 3).code, code);
  ASSERT_EQ(room_with(ben, 3).code, code);
  ASSERT_EQ(room_with(ann, 3).code, code);
  dee->send(cm::CreateRoom{2});
  const std::string other = room_of(dee).code;
  eve->send(cm::JoinRoom{other});
  ASSERT_EQ(room_with(eve, 2).code, other);
  ASSERT_EQ(room_with(dee, 2).code, other);

  const auto stopped_at = Clock::now();
  cluster.redis().stop();
  // The relayed members hear it from their own nodes, and the rooms' nodes let them go.
  std::vector<std::string> figures;
  for (const auto& [name, member] : {std::pair{"Ben", ben}, {"Cal", cal}, {"Eve", eve}}) {
    const auto r = member->next(std::chrono::seconds(10));
    ASSERT_TRUE(r && r->message) << name << " was never told";
    const auto* error = std::get_if<sm::Error>(&*r->message);
    ASSERT_TRUE(error) << name << " got " << r->text;
    EXPECT_EQ(error->message, "the connection to the room's server was lost") << name;
    EXPECT_LE(r->at - stopped_at, std::chrono::seconds(2)) << name;
    figures.push_back(fmt::format("{} {:.3f} s", name, seconds_of(r->at - stopped_at)));
  }
  for (const auto& [name, host] : {std::pair{"Ann", ann}, {"Dee", dee}}) {
    std::optional<Clock::time_point> alone;
    while (const auto r = host->next(std::chrono::seconds(10))) {
      const auto* room = r->message ? std::get_if<sm::Room>(&*r->message) : nullptr;
      if (room && room->room.players.size() == 1) {
        alone = r->at;
        break;
      }
    }
    ASSERT_TRUE(alone) << name << "'s room kept its relayed members";
    EXPECT_LE(*alone - stopped_at, std::chrono::seconds(2)) << name;
    figures.push_back(fmt::format("{}'s room {:.3f} s", name, seconds_of(*alone - stopped_at)));
  }

  // Back, empty: once the nodes have written their keys again, a new room is joined from
  // another node, and a room made before the outage is found again.
  ASSERT_TRUE(cluster.redis().start_again());
  const auto back_at = Clock::now();
  const auto deadline = back_at + std::chrono::seconds(10);
  for (std::size_t i = 0; i < 3; ++i) {
    while (metric(i, "tarvex_cluster_nodes") != 3.0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ben->send(cm::CreateRoom{2});
  const std::string fresh = room_of(ben).code;
  ASSERT_EQ(fresh.size(), 6u) << "no room made after Redis came back";
  cal->send(cm::JoinRoom{fresh});
  EXPECT_EQ(room_with(cal, 2).code, fresh);
  const auto working_after = Clock::now() - back_at;
  eve->send(cm::JoinRoom{code});
  EXPECT_EQ(room_with(eve, 2).code, code);
  // Who holds each account is written again too: Dee signing in on node 1 ends her node 2
  // connection.
  const auto dee_again = player("Dee", 1);
  EXPECT_EQ(error_of(dee), "signed in elsewhere");
  fmt::print(
      "[ figures  ] told after Redis stopped: {}; a new cross-node room {:.2f} s after it "
      "was back\n",
      fmt::join(figures, ", "), seconds_of(working_after));
}

TEST_F(Cluster, AStoppedNodesRoomsLeaveTheDirectoryAtOnce) {
  const auto ann = player("Ann", 1);
  const auto ben = player("Ben", 0);
  ann->send(cm::CreateRoom{2});
  const std::string code = room_of(ann).code;
  ben->send(cm::JoinRoom{code});
  ASSERT_EQ(room_with(ben, 2).code, code);
  const auto asked = Clock::now();
  EXPECT_EQ(cluster.node(1).stop(), 0);
  const auto stopped_at = Clock::now();
  // Out of the directory as it stops, not when its keys would lapse.
  auto directory =
      redis::Connection::open(*redis::parse_url(cluster.redis_url()), std::chrono::seconds(5));
  ASSERT_TRUE(directory) << directory.error();
  for (const std::string& key : {"tarvex:node:" + cluster.node_name(1), "tarvex:room:" + code}) {
    const auto exists = directory->run({"EXISTS", key});
    ASSERT_TRUE(exists) << exists.error();
    EXPECT_EQ(exists->number, 0) << key << " is left";
  }
  // Nor does it hold Ann's account any more, whichever of the stop and her connection's end
  // came first.
  const auto accounts = directory->run({"KEYS", "tarvex:account:*"});
  ASSERT_TRUE(accounts) << accounts.error();
  for (const auto& key : accounts->items) {
    const auto holder = directory->run({"GET", key.text});
    ASSERT_TRUE(holder) << holder.error();
    EXPECT_FALSE(holder->text_or_nil().value_or("").starts_with(cluster.node_name(1) + " "))
        << key.text << " is still held by the stopped node";
  }
  // Told at the other node's next beat, within a second of the keys going: often before the
  // stop's own two seconds are up. 5 s only when the beat is wrong, or the node stalled.
  EXPECT_EQ(error_of(ben), "the room's server stopped");
  const auto told_after = Clock::now() - stopped_at;
  fmt::print("[ figures  ] the stop took {:.2f} s; Ben told {:.2f} s after it returned\n",
             seconds_of(stopped_at - asked), seconds_of(told_after));
  EXPECT_LT(told_after, std::chrono::seconds(5));
  ben->send(cm::JoinRoom{code});
  EXPECT_EQ(error_of(ben), "no room with that code");
}

}  // namespace
}  // namespace tarvex::testing
