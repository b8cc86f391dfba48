// Two real clients that reach a cluster of three through HAProxy, as players would, their game
// connections on different nodes: a match played to its result and back to the room.
#include <gtest/gtest.h>

#include <string>

#include "tests/server/app_pair.hpp"
#include "tests/server/cluster_fixture.hpp"

namespace tarvex::testing {
namespace {

// Game connections (past hello) on each node, the relayed members of rooms there included.
std::vector<double> players_on_nodes(ClusterOfThree& cluster) {
  std::vector<double> players;
  for (std::size_t i = 0; i < 3; ++i) players.push_back(cluster.metric(i, "tarvex_players"));
  return players;
}

TEST(ClusterEndToEnd, TwoClientsOnDifferentNodesPlayAMatchToItsResultAndReturnToTheRoom) {
  ClusterOfThree cluster({"--match-seconds", "3"});
  ASSERT_TRUE(cluster.started()) << cluster.failure();
  const auto host_token = cluster.session("Hosty");
  const auto guest_token = cluster.session("Guesty");
  ASSERT_TRUE(host_token && guest_token);

  play_a_match_and_return(cluster.url(), *host_token, *guest_token, [&] {
    // The room's node counts both members; the guest's node counts the guest again.
    const auto players = players_on_nodes(cluster);
    EXPECT_EQ(std::ranges::count(players, 2.0) + std::ranges::count(players, 1.0), 2)
        << players[0] << " " << players[1] << " " << players[2];
  });
}

}  // namespace
}  // namespace tarvex::testing
