#include <gtest/gtest.h>

#include "server/net/connection_slots.hpp"

namespace tarvex::server::net {
namespace {

TEST(Peers, OnlyLoopbackAddressesCountAsLoopback) {
  for (const char* address : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(loopback_peer(address)) << address;
  }
  for (const char* address :
       {"10.0.0.1", "192.168.1.2", "::", "::2", "::ffff:10.0.0.1", "fe80::1", "", "localhost"}) {
    EXPECT_FALSE(loopback_peer(address)) << address;
  }
}

}  // namespace
}  // namespace tarvex::server::net
