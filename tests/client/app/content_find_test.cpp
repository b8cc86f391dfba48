#include "client/app/content_find.hpp"

#include <gtest/gtest.h>

#include "tests/temp_dir.hpp"

namespace tarvex {
namespace {

TEST(ContentFind, PrefersTheWorkingDirectoryAndNeedsAMapsFolder) {
  const TempDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // The test binary sits in the build tree, which has no assets folder next to it.
  EXPECT_EQ(content_find::find(), std::nullopt);
  dir.write("assets/weapons.rec", "");
  dir.write("assets/movement.rec", "");
  EXPECT_EQ(content_find::find(), std::nullopt);
  std::filesystem::create_directory("assets/maps");
  EXPECT_EQ(content_find::find(), std::filesystem::path("assets"));
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace tarvex
