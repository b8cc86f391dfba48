#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/content/builtin.hpp"
#include "core/content/content.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex {
namespace {

using ::testing::StartsWith;

const std::string kAssets = TARVEX_SOURCE_DIR "/assets";

// Runs the test body with the working directory moved into a scratch folder.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_); }

  // A copy of the shipped content folder at `relative`, for breaking one file at a time.
  std::filesystem::path copy_assets(const std::filesystem::path& relative) const {
    std::filesystem::copy(kAssets, dir_.path() / relative,
                          std::filesystem::copy_options::recursive);
    return relative;
  }

  TempDir dir_;
  std::filesystem::path old_;
};

TEST_F(InTempDir, WithoutAFolderEverythingIsBuiltIn) {
  const auto content = content::load(std::nullopt, "hangar");
  ASSERT_TRUE(content.has_value()) << content.error();
  EXPECT_EQ(content->map.pieces.size(), 36u);
  EXPECT_EQ(content->arsenal.weapons.size(), 21u);
  EXPECT_EQ(content->movement.sprint_speed, 6.5f);
  EXPECT_EQ(content->sounds.sounds.size(), sounds::required().size());
  EXPECT_EQ(content::load(std::nullopt, "Hangar").error(),
            "no map called 'Hangar'; available maps: hangar");
}

TEST_F(InTempDir, ShippedFolderLoads) {
  const auto content = content::load(copy_assets("assets"), "hangar");
  ASSERT_TRUE(content.has_value()) << content.error();
  EXPECT_EQ(content->map.name, "Hangar");
}

// Folders made before there were sounds have none: they play the built-in ones.
TEST_F(InTempDir, AFolderWithoutSoundsKeepsTheBuiltInOnes) {
  copy_assets("assets");
  std::filesystem::remove("assets/sounds.rec");
  const auto content = content::load(std::filesystem::path("assets"), "hangar");
  ASSERT_TRUE(content.has_value()) << content.error();
  EXPECT_EQ(content->sounds.sounds.size(), builtin::sounds()->sounds.size());
}

TEST_F(InTempDir, FolderFailuresInLoadingOrder) {
  struct Case {
    const char* what;
    void (*breakit)(const TempDir&);
    const char* map;
    const char* message;
  };
  const Case cases[] = {
      {"unknown map", [](const TempDir&) {}, "arena",
       "map: no map called 'arena'; available maps: hangar"},
      {"no movement", [](const TempDir&) { std::filesystem::remove("assets/movement.rec"); },
       "hangar", "cannot read assets/movement.rec: No such file or directory"},
      {"no weapons despite broken movement",
       [](const TempDir& d) {
         d.write("assets/movement.rec", "(walk_speed: 1.0,");
         std::filesystem::remove("assets/weapons.rec");
       },
       "hangar", "cannot read assets/weapons.rec: No such file or directory"},
      {"broken map before missing weapons",
       [](const TempDir& d) {
         d.write("assets/maps/hangar.rec", "(name: 3)");
         std::filesystem::remove("assets/weapons.rec");
       },
       "hangar", "map: map file is not valid: 1:8: expected a text in double quotes, found `3`"},
      {"broken movement",
       [](const TempDir& d) {
         d.write("assets/movement.rec", "(walk_speed: 1.0, sprint_speed: x)");
       },
       "hangar", "movement tuning: 1:33: expected a number, found `x`"},
      {"invalid weapons",
       [](const TempDir& d) { d.write("assets/weapons.rec", "(chain: [Smg], weapons: [])"); },
       "hangar", "weapons: the chain must end with a melee weapon (the pan)"},
      {"sounds that cannot be read",
       [](const TempDir&) {
         std::filesystem::remove("assets/sounds.rec");
         std::filesystem::create_symlink("missing.rec", "assets/sounds.rec");
       },
       "hangar", "cannot read assets/sounds.rec: No such file or directory"},
      {"sounds the cues need left out",
       [](const TempDir& d) { d.write("assets/sounds.rec", "(sounds: [])"); }, "hangar",
       "sounds: missing sound \"shot_smg\", which the game plays"},
      {"not UTF-8", [](const TempDir& d) { d.write("assets/movement.rec", "(\xff)"); }, "hangar",
       "cannot read assets/movement.rec: stream did not contain valid UTF-8"},
      {"a FIFO that nobody writes",
       [](const TempDir&) {
         std::filesystem::remove("assets/movement.rec");
         ::mkfifo("assets/movement.rec", 0600);
       },
       "hangar", "cannot read assets/movement.rec: not a regular file"},
      {"a link to an endless device",
       [](const TempDir&) {
         std::filesystem::remove("assets/weapons.rec");
         std::filesystem::create_symlink("/dev/zero", "assets/weapons.rec");
       },
       "hangar", "cannot read assets/weapons.rec: not a regular file"},
      {"an oversized file",
       [](const TempDir& d) { d.write("assets/weapons.rec", std::string((4 << 20) + 1, ' ')); },
       "hangar", "cannot read assets/weapons.rec: larger than 4 MiB"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all("assets");
    copy_assets("assets");
    c.breakit(dir_);
    const auto content = content::load(std::filesystem::path("assets"), c.map);
    ASSERT_FALSE(content.has_value()) << c.what;
    EXPECT_EQ(content.error(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace tarvex
