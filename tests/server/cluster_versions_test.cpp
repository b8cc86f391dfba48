// A room of a cluster whose members speak both protocol versions, on the room's node and
// relayed from another: each gets its version's bytes, the very ones a member of that version
// on the room's node gets, and all play to the result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <map>
#include <thread>

#include "tests/server/cluster_fixture.hpp"
#include "tests/server/game_fixture.hpp"

namespace tarvex::testing {
namespace {

using net::Version;
using ::testing::HasSubstr;
using ::testing::Not;

class MixedCluster : public ::testing::Test {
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

  Client player(const std::string& name, std::size_t node, Version version) {
    const auto token = cluster.session(name);
    EXPECT_TRUE(token) << name;
    auto client = load::GameClient::connect(io, "127.0.0.1", cluster.node(node).port(), {},
                                            {.version = version});
    EXPECT_TRUE(client) << name;
    if (!client) return nullptr;
    clients.push_back(client);
    client->hello(token.value_or(""));
    EXPECT_TRUE(client->next_of<sm::Welcome>()) << name;
    return client;
  }

  ClusterOfThree cluster{{"--match-seconds", "4"}};
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      io.get_executor()};
  std::thread thread;
  std::vector<Client> clients;
};

struct Played {
  std::vector<std::string> texts;
  std::optional<Snapshot> last;
};
Played play_out(const Client& client) {
  Played played;
  while (const auto r = client->next(std::chrono::seconds(10))) {
    if (!r->message || !std::holds_alternative<sm::Snapshot>(*r->message)) continue;
    played.texts.push_back(r->text);
    played.last = std::get<sm::Snapshot>(*r->message).snapshot;
    if (played.last->result) break;
  }
  return played;
}

TEST_F(MixedCluster, EachVersionsBytesReachLocalAndRelayedMembersAlike) {
  // Ann and Cal on the room's node, Ben and Dee relayed from another; Ann and Dee speak 4.
  const auto ann = player("Ann", 0, Version::V4);
  const auto cal = player("Cal", 0, Version::V5);
  const auto ben = player("Ben", 1, Version::V5);
  const auto dee = player("Dee", 1, Version::V4);
  ann->send(cm::CreateRoom{2});
  const std::string code = room_of(ann).code;
  for (const auto& member : {cal, ben, dee}) {
    member->send(cm::JoinRoom{code});
    EXPECT_EQ(room_of(member).code, code);
  }
  ann->send(cm::StartMatch{});
  for (const auto& member : {ann, cal, ben, dee}) {
    ASSERT_TRUE(member->next_of<sm::MatchStarted>()) << "a member was not told of the start";
  }
  InputState east;
  east.move_axis = {1.0f, 0.0f};
  for (int i = 0; i < 60; ++i) {
    ben->send(cm::Input{east});
    std::this_thread::sleep_for(std::chrono::microseconds(16'667));
  }

  std::map<std::string, Played> played;
  for (const auto& [name, member] :
       {std::pair{"Ann", ann}, {"Cal", cal}, {"Ben", ben}, {"Dee", dee}}) {
    played[name] = play_out(member);
    ASSERT_TRUE(played[name].last && played[name].last->result) << name;
  }
  for (const char* name : {"Ann", "Dee"}) {
    for (const auto& text : played[name].texts) ASSERT_THAT(text, Not(HasSubstr("input_seq")));
  }
  for (const char* name : {"Cal", "Ben"}) {
    // Deltas, each made by the member's own connection: alike whether relayed or not.
    for (const auto& text : played[name].texts) ASSERT_THAT(text, HasSubstr(R"({"type":"delta")"));
  }
  const auto seen_by = [&](const char* relayed, const char* local) {
    const auto& texts = played[local].texts;
    return std::ranges::find(texts, played[relayed].texts.back()) != texts.end();
  };
  EXPECT_TRUE(seen_by("Ben", "Cal"));
  EXPECT_TRUE(seen_by("Dee", "Ann"));
  EXPECT_EQ(played["Ann"].last->result, played["Ben"].last->result);
  const auto& players = played["Ben"].last->players;
  ASSERT_EQ(players.size(), 4u);
  EXPECT_EQ(players[2].name, "Ben");
  EXPECT_EQ(players[2].input_seq, 59u);
  EXPECT_EQ(players[1].input_seq, std::nullopt);  // Cal sent nothing
}

}  // namespace
}  // namespace tarvex::testing
