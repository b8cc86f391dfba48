// What nodes say to each other: every kind survives the trip with any body, and bytes that are
// not a message (another version, a broken Redis) are refused with a reason; and Redis's
// addresses as the command line takes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/cluster/redis.hpp"
#include "server/cluster/relay.hpp"

namespace tarvex::server::cluster {
namespace {

TEST(Relay, EveryKindComesBackAsItWentWithAnyBody) {
  using relay::Kind;
  const std::string binary("a\0b\nc d\r\n", 9);
  for (const Kind kind : {Kind::Frames, Kind::Refuse, Kind::State, Kind::Join, Kind::Request,
                          Kind::Gone, Kind::Displace}) {
    relay::Message m;
    m.kind = kind;
    m.node = "127.0.0.1:7878";
    m.incarnation = "0f1e2d3c4b5a6978";
    m.to = "8796a5b4c3d2e1f0";
    m.conns = {1, 18446744073709551615u, 42};
    m.droppable = kind == Kind::Frames;
    m.arg = kind == Kind::Join ? "aB3_-x" : "";
    m.code = kind == Kind::Join ? "ABC234" : "";
    m.body = binary;
    m.version = kind == Kind::Join ? 5 : 4;
    const auto back = relay::decode(relay::encode(m));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->kind, m.kind);
    EXPECT_EQ(back->node, m.node);
    EXPECT_EQ(back->incarnation, m.incarnation);
    EXPECT_EQ(back->to, m.to);
    EXPECT_EQ(back->conns, m.conns);
    EXPECT_EQ(back->droppable, m.droppable);
    EXPECT_EQ(back->arg, m.arg);
    EXPECT_EQ(back->code, m.code);
    EXPECT_EQ(back->body, binary);
    EXPECT_EQ(back->version, m.version);
  }
  // A node built before the version was carried speaks of version-4 members.
  const auto old = relay::decode("join n i t 1 0 acc ABC234\nann");
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(old->version, 4u);
}

TEST(Relay, BytesThatAreNoMessageAreRefused) {
  const std::string many = [] {
    std::string list = "1";
    for (int i = 0; i < 64; ++i) list += ",1";
    return list;
  }();
  for (const std::string& bad : std::vector<std::string>{
           "",
           "frames n i t 1 0 - -",  // no end of header
           "frames n i t 1 0 -\n",
           "frames n i t 1 0 - - extra\n",
           "frames n i t 1 0 - - 5 6\n",
           "frames n i t 1 0 - - -5\n",
           "shout n i t 1 0 - -\n",
           "frames n i t  0 - -\n",
           "frames n i t 1,,2 0 - -\n",
           "frames n i t -1 0 - -\n",
           "frames n i t 99999999999999999999 0 - -\n",
           "frames n i t " + many + " 0 - -\n",
           "frames n i t 1 2 - -\n",
           "frames n/x i t 1 0 - -\n",
           "join n i t 1 0 acc code!\n",
           "frames n i  1 0 - -\n",
       }) {
    EXPECT_FALSE(relay::decode(bad)) << bad;
  }
  EXPECT_TRUE(relay::decode("frames n i t 1 0 - -\n"));
}

TEST(RedisAddress, TheCommandLinesFormsAndWhatIsRefused) {
  struct Case {
    std::string_view url;
    std::string host;
    int port;
    std::string socket;
  };
  for (const Case& c : {Case{"redis://cache.lan", "cache.lan", 6379, ""},
                        Case{"redis://127.0.0.1:7000", "127.0.0.1", 7000, ""},
                        Case{"redis://127.0.0.1:7000/", "127.0.0.1", 7000, ""},
                        Case{"redis://[::1]:6380", "::1", 6380, ""},
                        Case{"unix:///run/redis/redis.sock", "", 6379, "/run/redis/redis.sock"}}) {
    const auto address = redis::parse_url(c.url);
    ASSERT_TRUE(address) << c.url << ": " << address.error();
    EXPECT_EQ(address->host, c.host) << c.url;
    EXPECT_EQ(address->port, c.port) << c.url;
    EXPECT_EQ(address->socket_path, c.socket) << c.url;
  }
  for (const std::string_view bad :
       {"", "cache.lan:6379", "http://cache.lan", "redis://", "redis://:6379", "redis://h:0",
        "redis://h:65536", "redis://h:x", "redis://h/2", "redis://user:pw@h", "unix://rel.sock"}) {
    EXPECT_FALSE(redis::parse_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarvex::server::cluster
