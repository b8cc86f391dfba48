// The cluster hub's rules alone, without Redis or any process: two nodes' real lobbies and hubs
// in one process (tests/server/cluster/scripted_cluster.hpp), driven by a script of what their
// connections, Redis and the nodes do. Each step says what every member then sees, on whichever
// node its connection is.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/cluster/scripted_cluster.hpp"

namespace tarvex::server::cluster::scripted {
namespace {

namespace cm = client_message;

struct Step {
  Action action;
  // Every member's messages for this action; a member not named must receive nothing.
  std::map<std::string, std::vector<std::string>> expect;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

Send create(Member who) {
  return {std::move(who), cm::CreateRoom{2}};
}
Send leave(Member who) {
  return {std::move(who), cm::LeaveRoom{}};
}
Send start(Member who) {
  return {std::move(who), cm::StartMatch{}};
}
std::vector<Step> then(std::vector<Step> first, const std::vector<Step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// Nodes A and B, ann (A1) hosting a room on A that bob (B1) joins from B.
std::vector<Step> bob_joins_ann() {
  return {
      {Start{"A"}, {}},
      {Start{"B"}, {}},
      {Hello{"A1", "ann"}, {{"A1", {"welcome ann"}}}},
      {create("A1"), {{"A1", {"room 2v2 host: ann/Red*"}}}},
      {Hello{"B1", "bob"}, {{"B1", {"welcome bob"}}}},
      // Nothing more of bob's is read until A answers.
      {JoinRoomOf{"B1", "A1"}, {{"B1", {"waits"}}}},
      {Deliver{},
       {{"A1", {"room 2v2 host: ann/Red* bob/Blue"}},
        {"B1", {"reads on", "room 2v2: ann/Red* bob/Blue"}}}},
  };
}

// Then cat (B2) hosts a room on B that dan (A2) joins from A.
std::vector<Step> and_dan_joins_cat() {
  return then(bob_joins_ann(), {
                                   {Hello{"B2", "cat"}, {{"B2", {"welcome cat"}}}},
                                   {create("B2"), {{"B2", {"room 2v2 host: cat/Red*"}}}},
                                   {Hello{"A2", "dan"}, {{"A2", {"welcome dan"}}}},
                                   {JoinRoomOf{"A2", "B2"}, {{"A2", {"waits"}}}},
                                   {Deliver{},
                                    {{"B2", {"room 2v2 host: cat/Red* dan/Blue"}},
                                     {"A2", {"reads on", "room 2v2: cat/Red* dan/Blue"}}}},
                               });
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"RelayedJoinPlaysThroughTheRoomsNode",
       then(
           bob_joins_ann(),
           {
               // A request goes to the room's node; the room's answer comes back.
               {start("B1"), {}},
               {Deliver{}, {{"B1", {"error: only the host can start the match"}}}},
               {start("A1"),
                {{"A1",
                  {"room 2v2 host playing: ann/Red* bob/Blue", "match_started you=1 map=hangar"}}}},
               {Deliver{},
                {{"B1",
                  {"room 2v2 playing: ann/Red* bob/Blue", "match_started you=2 map=hangar"}}}},
               {Steps{"A", 2}, {{"A1", {"snapshot"}}}},
               {Deliver{}, {{"B1", {"snapshot"}}}},
           })},
      {"ADroppedMembersSeatIsFoundFromEitherNode",
       then(
           bob_joins_ann(),
           {
               {start("A1"),
                {{"A1",
                  {"room 2v2 host playing: ann/Red* bob/Blue", "match_started you=1 map=hangar"}}}},
               {Deliver{},
                {{"B1",
                  {"room 2v2 playing: ann/Red* bob/Blue", "match_started you=2 map=hangar"}}}},
               // Bob's connection drops: his home tells the room's node, which holds the seat.
               {Gone{"B1"}, {}},
               {Deliver{}, {{"A1", {"room 2v2 host playing: ann/Red* bob/Blue"}}}},
               // Back through his own node: the directory leads to the room's.
               {Rejoin{"B2", "bob"}, {{"B2", {"welcome bob"}}}},
               {Deliver{},
                {{"A1", {"room 2v2 host playing: ann/Red* bob/Blue"}},
                 {"B2",
                  {"room 2v2 playing: ann/Red* bob/Blue", "match_started you=2 map=hangar"}}}},
               {Gone{"B2"}, {}},
               {Deliver{}, {{"A1", {"room 2v2 host playing: ann/Red* bob/Blue"}}}},
               // And through the room's own node.
               {Rejoin{"A3", "bob"},
                {{"A1", {"room 2v2 host playing: ann/Red* bob/Blue"}},
                 {"A3",
                  {"welcome bob", "room 2v2 playing: ann/Red* bob/Blue",
                   "match_started you=2 map=hangar"}}}},
               {Deliver{}, {}},
               {Rejoin{"B3", "cat"},
                {{"B3",
                  {"welcome cat",
                   "error: no seat to rejoin: the match is over or the seat was given up"}}}},
           })},
      {"LeavingJoiningElsewhereAndGoingEachLeaveTheRoomsNode",
       then(bob_joins_ann(),
            {
                // Answered by bob's own node at once; the room's node only hears he has gone.
                {leave("B1"), {{"B1", {"left_room"}}}},
                {Deliver{}, {{"A1", {"room 2v2 host: ann/Red*"}}}},
                {start("B1"), {{"B1", {"error: you are not in a room"}}}},
                {JoinRoomOf{"B1", "A1"}, {{"B1", {"waits"}}}},
                {Deliver{},
                 {{"A1", {"room 2v2 host: ann/Red* bob/Blue"}},
                  {"B1", {"reads on", "room 2v2: ann/Red* bob/Blue"}}}},
                {create("B1"), {{"B1", {"room 2v2 host: bob/Red*"}}}},
                {Deliver{}, {{"A1", {"room 2v2 host: ann/Red*"}}}},
                {leave("B1"), {{"B1", {"left_room"}}}},
                {JoinRoomOf{"B1", "A1"}, {{"B1", {"waits"}}}},
                {Deliver{},
                 {{"A1", {"room 2v2 host: ann/Red* bob/Blue"}},
                  {"B1", {"reads on", "room 2v2: ann/Red* bob/Blue"}}}},
                {Gone{"B1"}, {}},
                {Deliver{}, {{"A1", {"room 2v2 host: ann/Red*"}}}},
            })},
      {"StoppedNodeCutsEveryTieToIt",
       then(and_dan_joins_cat(),
            {
                {Hello{"A3", "eve"}, {{"A3", {"welcome eve"}}}},
                {JoinRoomOf{"A3", "B2"}, {{"A3", {"waits"}}}},
                {Stop{"B"}, {}},
                {Deliver{}, {}},
                // As on one node, a join to a room that has just closed finds none.
                {Beat{"A"},
                 {{"A1", {"room 2v2 host: ann/Red*"}},
                  {"A2", {"error: the room's server stopped"}},
                  {"A3", {"reads on", "error: no room with that code"}}}},
                // Still connected, and in no room.
                {start("A2"), {{"A2", {"error: you are not in a room"}}}},
                {Beat{"A"}, {}},
            })},
      {"NodeTakenForDeadWhileSlowTellsItsMembersToo",
       then(and_dan_joins_cat(),
            {
                {Lapse{"B"}, {}},
                {Beat{"A"},
                 {{"A1", {"room 2v2 host: ann/Red*"}},
                  {"A2", {"error: the room's server stopped"}}}},
                {Deliver{},
                 {{"B1", {"error: the room's server stopped"}},
                  {"B2", {"room 2v2 host: cat/Red*"}}}},
                {start("B1"), {{"B1", {"error: you are not in a room"}}}},
                {Beat{"B"}, {}},
            })},
      {"RestartedNodeIsANewProcess",
       then(
           bob_joins_ann(),
           {
               {Stop{"B"}, {}},
               {Ask{"A"}, {}},
               {Start{"B"}, {}},
               // The new process's connection ids start again: its B1 is someone else.
               {Hello{"B1", "cat"}, {{"B1", {"welcome cat"}}}},
               {JoinRoomOf{"B1", "A1"}, {{"B1", {"waits"}}}},
               {Deliver{},
                {{"A1", {"room 2v2 host: ann/Red*", "room 2v2 host: ann/Red* cat/Blue"}},
                 {"B1", {"reads on", "room 2v2: ann/Red* cat/Blue"}}}},
               // Word from the new process outweighs a list asked before it started.
               {Beat{"A", Asked::Earlier}, {}},
               {Beat{"A"}, {}},
               {start("A1"),
                {{"A1",
                  {"room 2v2 host playing: ann/Red* cat/Blue", "match_started you=1 map=hangar"}}}},
               {Deliver{},
                {{"B1",
                  {"room 2v2 playing: ann/Red* cat/Blue", "match_started you=2 map=hangar"}}}},
           })},
      {"DisplacedAccountGivesWayOnTheOtherNode",
       then(
           bob_joins_ann(),
           {
               {Hello{"A2", "cat"}, {{"A2", {"welcome cat"}}}},
               {JoinRoomOf{"A2", "A1"},
                {{"A1", {"room 2v2 host: ann/Red* bob/Blue cat/Red"}},
                 {"A2", {"room 2v2: ann/Red* bob/Blue cat/Red"}}}},
               {Deliver{}, {{"B1", {"room 2v2: ann/Red* bob/Blue cat/Red"}}}},
               // ann signs in again on B: her connection on A gives way.
               {Hello{"B2", "ann"}, {{"B2", {"welcome ann"}}}},
               {Deliver{},
                {{"A1", {"refused: signed in elsewhere"}},
                 {"A2", {"room 2v2: bob/Blue* cat/Red"}},
                 {"B1", {"room 2v2 host: bob/Blue* cat/Red"}}}},
               // bob signs in again on A, where his room is: his relayed self gives way.
               {Hello{"A3", "bob"}, {{"A2", {"room 2v2 host: cat/Red*"}}, {"A3", {"welcome bob"}}}},
               {Deliver{}, {{"B1", {"refused: signed in elsewhere"}}}},
               {Deliver{}, {}},
           })},
      {"RedisOutageCutsEveryTieAndSaysSo",
       then(and_dan_joins_cat(),
            {
                {Hello{"A3", "eve"}, {{"A3", {"welcome eve"}}}},
                {JoinRoomOf{"A3", "B2"}, {{"A3", {"waits"}}}},
                {RedisDown{}, {}},
                // Without Redis no room can be made, nor one elsewhere joined; one here can.
                {create("A1"), {{"A1", {"error: the server failed; try again"}}}},
                {JoinRoomOf{"B1", "A1"}, {{"B1", {"error: the server failed; try again"}}}},
                {Hello{"B3", "fay"}, {{"B3", {"welcome fay"}}}},
                {JoinRoomOf{"B3", "B2"},
                 {{"B2", {"room 2v2 host: cat/Red* dan/Blue fay/Red"}},
                  {"B3", {"room 2v2: cat/Red* dan/Blue fay/Red"}}}},
                // Each node hears its line to Redis break, while Redis is still away.
                {Lost{},
                 {{"A1", {"room 2v2 host: ann/Red*"}},
                  {"A2", {"error: the connection to the room's server was lost"}},
                  {"A3", {"reads on", "error: the server failed; try again"}},
                  {"B1", {"error: the connection to the room's server was lost"}},
                  {"B2", {"room 2v2 host: cat/Red* fay/Red"}},
                  {"B3", {"room 2v2: cat/Red* fay/Red"}}}},
                {Lost{}, {}},
                // Listening again, each hears that messages may have been lost meanwhile: there
                // is nothing left to cut.
                {RedisUp{}, {}},
                {Lost{}, {}},
                {Deliver{}, {}},
                {JoinRoomOf{"B1", "A1"}, {{"B1", {"waits"}}}},
                {Deliver{},
                 {{"A1", {"room 2v2 host: ann/Red* bob/Blue"}},
                  {"B1", {"reads on", "room 2v2: ann/Red* bob/Blue"}}}},
            })},
      {"DisplacementBeforeTheOlderWelcomeStillEndsIt",
       {
           {Start{"A"}, {}},
           {Start{"B"}, {}},
           // ann's connection on A has claimed her account, and is not yet welcomed when she
           // signs in on B and A hears it must give way.
           {Claim{"A1", "ann"}, {}},
           {Hello{"B1", "ann"}, {{"B1", {"welcome ann"}}}},
           {Deliver{}, {}},
           {Welcome{"A1"}, {{"A1", {"refused: signed in elsewhere"}}}},
           {create("B1"), {{"B1", {"room 2v2 host: ann/Red*"}}}},
       }},
      {"SignInsOnOneNodeWelcomedOutOfTurnKeepTheNewest",
       {
           {Start{"A"}, {}},
           // The directory has ann's second connection as her holder, and its welcome comes
           // first.
           {Claim{"A1", "ann"}, {}},
           {Hello{"A2", "ann"}, {{"A2", {"welcome ann"}}}},
           {Welcome{"A1"}, {{"A1", {"refused: signed in elsewhere"}}}},
           {create("A2"), {{"A2", {"room 2v2 host: ann/Red*"}}}},
       }},
      {"RelayedJoinInFlightGivesWayToASignInOnTheRoomsNode",
       {
           {Start{"A"}, {}},
           {Start{"B"}, {}},
           {Hello{"B1", "cat"}, {{"B1", {"welcome cat"}}}},
           {create("B1"), {{"B1", {"room 2v2 host: cat/Red*"}}}},
           {Hello{"A1", "ann"}, {{"A1", {"welcome ann"}}}},
           {JoinRoomOf{"A1", "B1"}, {{"A1", {"waits"}}}},
           // ann signs in on B before her join from A arrives there: the newer connection stays.
           {Hello{"B2", "ann"}, {{"B2", {"welcome ann"}}}},
           {Deliver{}, {{"A1", {"refused: signed in elsewhere"}}}},
           {JoinRoomOf{"B2", "B1"},
            {{"B1", {"room 2v2 host: cat/Red* ann/Blue"}},
             {"B2", {"room 2v2: cat/Red* ann/Blue"}}}},
           {Deliver{}, {}},
       }},
      {"JoinNeverAnsweredIsGivenUp",
       then(bob_joins_ann(),
            {
                {leave("B1"), {{"B1", {"left_room"}}}},
                {Deliver{}, {{"A1", {"room 2v2 host: ann/Red*"}}}},
                {Hold{}, {}},
                {JoinRoomOf{"B1", "A1"}, {{"B1", {"waits"}}}},
                {GiveUp{"B1"}, {{"B1", {"reads on", "error: the server failed; try again"}}}},
                // The join arrives late and is answered, but the room lets the member go again.
                {Release{},
                 {{"A1", {"room 2v2 host: ann/Red* bob/Blue", "room 2v2 host: ann/Red*"}}}},
            })},
      {"MessagesForAnEarlierProcessAreDropped",
       then(bob_joins_ann(),
            {
                // ann's room's news for bob is held back while B restarts.
                {Hello{"A3", "eve"}, {{"A3", {"welcome eve"}}}},
                {JoinRoomOf{"A3", "A1"},
                 {{"A1", {"room 2v2 host: ann/Red* bob/Blue eve/Red"}},
                  {"A3", {"room 2v2: ann/Red* bob/Blue eve/Red"}}}},
                {Hold{}, {}},
                {Stop{"B"}, {}},
                {Start{"B"}, {}},
                {Hello{"A2", "dan"}, {{"A2", {"welcome dan"}}}},
                {create("A2"), {{"A2", {"room 2v2 host: dan/Red*"}}}},
                // The new process's B1 is cat, in another room of A's.
                {Hello{"B1", "cat"}, {{"B1", {"welcome cat"}}}},
                {JoinRoomOf{"B1", "A2"}, {{"B1", {"waits"}}}},
                {Deliver{},
                 {{"A1", {"room 2v2 host: ann/Red* eve/Red"}},
                  {"A3", {"room 2v2: ann/Red* eve/Red"}},
                  {"A2", {"room 2v2 host: dan/Red* cat/Blue"}},
                  {"B1", {"reads on", "room 2v2: dan/Red* cat/Blue"}}}},
                {Release{}, {}},
            })},
      {"MessagesFromAnEarlierProcessAreDropped",
       then(
           and_dan_joins_cat(),
           {
               // cat's room's news for dan is held back while B restarts.
               {Hello{"B3", "fay"}, {{"B3", {"welcome fay"}}}},
               {JoinRoomOf{"B3", "B2"},
                {{"B2", {"room 2v2 host: cat/Red* dan/Blue fay/Red"}},
                 {"B3", {"room 2v2: cat/Red* dan/Blue fay/Red"}}}},
               {Hold{}, {}},
               {Stop{"B"}, {}},
               {Beat{"A"},
                {{"A1", {"room 2v2 host: ann/Red*"}},
                 {"A2", {"error: the room's server stopped"}}}},
               {Start{"B"}, {}},
               // dan joins a room of the new process under the same node name.
               {Hello{"B1", "gus"}, {{"B1", {"welcome gus"}}}},
               {create("B1"), {{"B1", {"room 2v2 host: gus/Red*"}}}},
               {JoinRoomOf{"A2", "B1"}, {{"A2", {"waits"}}}},
               {Deliver{},
                {{"B1", {"room 2v2 host: gus/Red* dan/Blue"}},
                 {"A2", {"reads on", "room 2v2: gus/Red* dan/Blue"}}}},
               {Release{}, {}},
               {Beat{"A"}, {}},
               {start("B1"),
                {{"B1",
                  {"room 2v2 host playing: gus/Red* dan/Blue", "match_started you=1 map=hangar"}}}},
               {Deliver{},
                {{"A2",
                  {"room 2v2 playing: gus/Red* dan/Blue", "match_started you=2 map=hangar"}}}},
           })},
  };
  return all;
}

class ClusterHubTest : public testing::TestWithParam<Case> {};

TEST_P(ClusterHubTest, EachMemberSeesWhatTheRulesSay) {
  ScriptedCluster cluster;
  const auto& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    cluster.act(steps[i].action);
    ASSERT_EQ(cluster.take(), steps[i].expect) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Hub, ClusterHubTest, testing::ValuesIn(cases()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tarvex::server::cluster::scripted
