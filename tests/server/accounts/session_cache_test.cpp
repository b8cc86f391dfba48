// The sessions a node remembers for when its database cannot answer: how long, how many, and
// that the database's later word replaces them.
#include <gtest/gtest.h>

#include "server/accounts/session_cache.hpp"

namespace tarvex::testing {
namespace {

using server::accounts::SessionCache;
using server::store::Account;

TEST(SessionCache, KeepsASessionForADayFromItsLastCheckAndTakesTheDatabasesLaterWord) {
  SessionCache cache;
  const Account ann{"id-ann", "Ann"};
  cache.remember("token-ann", ann, 1000);
  EXPECT_EQ(cache.recall("token-ann", 1000 + SessionCache::kKeepSeconds - 1), ann);
  EXPECT_EQ(cache.recall("token-other", 1000), std::nullopt);
  EXPECT_EQ(cache.recall("token-ann", 1000 + SessionCache::kKeepSeconds), std::nullopt);
  EXPECT_EQ(cache.size(), 0u);  // a lapsed session is dropped, not only hidden

  // A new check renews it and brings its new name; an answer of "no session" ends it.
  cache.remember("token-ann", ann, 2000);
  cache.remember("token-ann", Account{"id-ann", "Anna"}, 3000);
  EXPECT_EQ(cache.recall("token-ann", 3000 + SessionCache::kKeepSeconds - 1),
            (Account{"id-ann", "Anna"}));
  cache.forget("token-ann");
  EXPECT_EQ(cache.recall("token-ann", 3001), std::nullopt);
}

TEST(SessionCache, WhenFullTheSessionCheckedLongestAgoGivesWay) {
  SessionCache cache(3, 100);
  cache.remember("a", Account{"1", "A"}, 10);
  cache.remember("b", Account{"2", "B"}, 11);
  cache.remember("c", Account{"3", "C"}, 12);
  cache.remember("a", Account{"1", "A"}, 13);  // checked again: now the newest
  cache.remember("d", Account{"4", "D"}, 14);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.recall("b", 15), std::nullopt);
  for (const char* kept : {"a", "c", "d"}) EXPECT_TRUE(cache.recall(kept, 15)) << kept;
}

}  // namespace
}  // namespace tarvex::testing
