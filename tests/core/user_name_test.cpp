/*
 * Pins down which user names pass: 3 to 16 characters, made of ASCII letters, digits and
 * underscores. The table tries whole names, and the last checks try single code points.
 */
#include "core/user_name.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tarvex::user_name {
namespace {

TEST(UserName, LengthAndCharacters) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  // The name with a zero byte is given its length, 4. A bare literal would end at the zero and
  // fail as "ab", for being too short.
  for (const Case c : {
           Case{"abc", true},
           Case{"Ab_9", true},
           Case{"abcdefghijklmnop", true},  // 16
           Case{"ab", false},
           Case{"abcdefghijklmnopq", false},  // 17
           Case{"", false},
           Case{"bad name", false},
           Case{"a-b-c", false},
           Case{"caf\xC3\xA9", false},  // a letter outside ASCII, though short enough
           Case{std::string_view("ab\0c", 4), false},
       }) {
    EXPECT_EQ(valid(c.name), c.valid) << c.name;
  }
  EXPECT_TRUE(allowed(U'_'));
  EXPECT_FALSE(allowed(U'\u00e9'));
  EXPECT_FALSE(allowed(U'\uFF21'));  // a full-width 'A'
}

}  // namespace
}  // namespace tarvex::user_name
