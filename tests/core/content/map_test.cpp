#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/content/builtin.hpp"
#include "core/content/map.hpp"
#include "core/net/json.hpp"
#include "core/notation/text_file.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A small valid map; {extra} lands inside the top record.
std::string small_map(std::string_view extra = "") {
  return "(name: \"Small\", size: (24.0, 20.0),\n"
         " spawns: [(team: Red, at: (0.0, -8.0)), (team: Blue, at: (0.0, 8.0))],\n"
         " spawn_areas: [(team: Red, at: (0.0, -8.0), size: (4.0, 2.0)),\n"
         "               (team: Blue, at: (0.0, 8.0), size: (4.0, 2.0))],\n"
         " pieces: [(kind: Crate, at: (0.0, 0.0), size: (1.0, 1.0))],\n" +
         std::string(extra) + ")";
}

TEST(Map, BuiltInHangarExpandsAndPasses) {
  const auto map = builtin::map("hangar");
  ASSERT_TRUE(map.has_value()) << map.error();
  EXPECT_EQ(map->name, "Hangar");
  EXPECT_EQ(map->symmetry, Symmetry::None);
  ASSERT_EQ(map->pieces.size(), 36u);
  ASSERT_EQ(map->spawns.size(), 8u);
  ASSERT_EQ(map->spawn_areas.size(), 2u);
  EXPECT_EQ(map->targets.size(), 10u);

  // The mirrored pieces 6..20 follow the listed ones, in order.
  for (std::size_t i = 6; i <= 20; ++i) {
    const Piece& source = map->pieces[i];
    const Piece& copy = map->pieces[i + 15];
    EXPECT_EQ(copy.kind, source.kind);
    EXPECT_EQ(copy.at, -source.at);
    EXPECT_EQ(copy.rotation_deg, source.rotation_deg + 180.0f);
  }
  const Piece& container = map->pieces[28];
  EXPECT_EQ(container.kind, PieceKind::Container);
  EXPECT_EQ(container.at, (Vec2{-5.5f, 8.0f}));
  EXPECT_EQ(container.rotation_deg, 200.0f);

  EXPECT_EQ(map->spawns[4].team, Team::Blue);
  EXPECT_EQ(map->spawns[4].at, (Vec2{2.5f, 19.0f}));
  EXPECT_EQ(map->spawns[7].at, (Vec2{-2.5f, 19.0f}));
  EXPECT_EQ(map->spawn_areas[1].team, Team::Blue);
  EXPECT_EQ(map->spawn_areas[1].at, (Vec2{0.0f, 19.9f}));
}

TEST(Map, ShippedAssetsAreTheBuiltInTexts) {
  const std::string dir = TARVEX_SOURCE_DIR "/assets/";
  EXPECT_EQ(read_text_file(dir + "maps/hangar.rec").value(), builtin::hangar_text());
  EXPECT_EQ(read_text_file(dir + "weapons.rec").value(), builtin::weapons_text());
  EXPECT_EQ(read_text_file(dir + "movement.rec").value(), builtin::movement_text());
  EXPECT_EQ(read_text_file(dir + "sounds.rec").value(), builtin::sounds_text());
}

TEST(Map, OptionalFieldsDefaultAndUnknownFieldsAreIgnored) {
  const auto map = map::parse(small_map("author: \"someone\","));
  ASSERT_TRUE(map.has_value()) << map.error().message();
  EXPECT_EQ(map->symmetry, Symmetry::None);
  EXPECT_TRUE(map->targets.empty());
  EXPECT_EQ(map->pieces[0].rotation_deg, 0.0f);
  EXPECT_FALSE(map->pieces[0].unique);
}

TEST(Map, NotationErrorsAreInvalid) {
  struct Case {
    std::string text;
    const char* contains;
  };
  const Case cases[] = {
      {small_map("name: \"Twice\","), "duplicate field `name`"},
      {"(name: \"x\", size: (1.0, 1.0), spawns: [], spawn_areas: [])", "missing field `pieces`"},
      {"MapDef" + small_map(), ""},
      {small_map("targets: [Spawn(1.0, 1.0)],"), "expected `(` to open a pair, found `Spawn`"},
  };
  for (const Case& c : cases) {
    const auto map = map::parse(c.text);
    if (*c.contains == '\0') {
      EXPECT_TRUE(map.has_value()) << c.text;
      continue;
    }
    ASSERT_FALSE(map.has_value()) << c.text;
    EXPECT_TRUE(std::holds_alternative<map_error::Invalid>(map.error().kind));
    EXPECT_THAT(map.error().message(), StartsWith("map file is not valid: "));
    EXPECT_THAT(map.error().message(), HasSubstr(c.contains));
  }
}

TEST(Map, PieceTypeNameMustMatch) {
  const std::string piece = "(kind: Crate, at: (0.0, 0.0), size: (1.0, 1.0))";
  std::string named = small_map();
  named.replace(named.find(piece), piece.size(), "Piece" + piece);
  EXPECT_TRUE(map::parse(named).has_value());
  std::string wrong = small_map();
  wrong.replace(wrong.find(piece), piece.size(), "Spawn" + piece);
  const auto map = map::parse(wrong);
  ASSERT_FALSE(map.has_value());
  EXPECT_THAT(map.error().message(), HasSubstr("expected record `Piece`, found `Spawn`"));
}

TEST(Map, ExpansionMirrorsBlueSpawnsIntoRed) {
  MapDef map;
  map.symmetry = Symmetry::Rotate180;
  map.spawns = {{Team::Blue, {1.0f, 2.0f}}};
  map.pieces = {{PieceKind::Crate, {1.0f, 1.0f}, {1.0f, 1.0f}, 350.0f, false},
                {PieceKind::Pad, {0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, true}};
  map = std::move(map).expand();
  ASSERT_EQ(map.spawns.size(), 2u);
  EXPECT_EQ(map.spawns[1].team, Team::Red);
  EXPECT_EQ(map.spawns[1].at, (Vec2{-1.0f, -2.0f}));
  ASSERT_EQ(map.pieces.size(), 3u);
  EXPECT_EQ(map.pieces[2].rotation_deg, 530.0f);  // not wrapped
  // Expanding twice adds nothing.
  EXPECT_EQ(std::move(map).expand().pieces.size(), 3u);
}

TEST(Map, LoadingFromAFolder) {
  TempDir dir;
  dir.write("b.rec", small_map());
  dir.write("a.rec", "(broken");
  dir.write("Upper.REC", small_map());
  dir.write(".rec", small_map());
  dir.write("notes.txt", "");
  EXPECT_THAT(map::available_maps(dir.path()), ElementsAre("a", "b"));
  EXPECT_TRUE(map::load(dir.path(), "b").has_value());

  const auto broken = map::load(dir.path(), "a");
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error().message(), StartsWith("map file is not valid: 1:8: "));

  const auto missing = map::load(dir.path(), "Upper");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "no map called 'Upper'; available maps: a, b");

  TempDir empty;
  EXPECT_EQ(map::load(empty.path(), "hangar").error().message(),
            "no map called 'hangar'; available maps: ");
  EXPECT_TRUE(map::available_maps(empty.path() / "nowhere").empty());
}

TEST(Map, ListingSkipsEntriesThatCannotBeRead) {
  using Kind = map::FolderEntry::Kind;
  const auto listing = [](std::vector<map::FolderEntry> entries) {
    std::size_t i = 0;
    return map::map_names([&] { return i < entries.size() ? entries[i++] : map::FolderEntry{}; });
  };
  EXPECT_THAT(listing({{Kind::Name, "b.rec"}, {Kind::Unreadable, ""}, {Kind::Name, "a.rec"}}),
              ElementsAre("a", "b"));
  // A folder that only fails is given up on instead of being asked for ever.
  std::size_t calls = 0;
  EXPECT_TRUE(map::map_names([&] {
                ++calls;
                return map::FolderEntry{Kind::Unreadable, ""};
              }).empty());
  EXPECT_LT(calls, 100u);
}

TEST(Map, UnreadableListedFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder.rec");
  const auto map = map::load(dir.path(), "folder");
  ASSERT_FALSE(map.has_value());
  EXPECT_EQ(map.error().message(),
            "cannot read " + (dir.path() / "folder.rec").string() + ": Is a directory");
}

TEST(Map, BuiltInNamesAreCaseSensitive) {
  EXPECT_EQ(builtin::map("Hangar").error(), "no map called 'Hangar'; available maps: hangar");
}

TEST(Map, RealsAreWrittenShortestWithAFraction) {
  EXPECT_EQ(format_position({10.5f, -20.5f}), "(10.5, -20.5)");
  EXPECT_EQ(format_position({0.0f, -16.0f}), "(0.0, -16.0)");
  EXPECT_EQ(format_real(-0.0f), "-0.0");
  EXPECT_EQ(format_real(0.1f), "0.1");
  EXPECT_EQ(format_real(1.42f), "1.42");
  EXPECT_EQ(format_real(16777216.0f), "16777216.0");
  EXPECT_EQ(format_real(INFINITY), "inf");
  // Small reals keep the decimal form, the same text the protocol writes.
  EXPECT_EQ(format_real(1.5e-05f), "0.000015");
  for (const float v : {1.5e-05f, -0.00012f, 3.0e-07f, 1.0e20f, 0.3f}) {
    std::string protocol;
    net::json::write_real(protocol, v);
    EXPECT_EQ(format_real(v), protocol) << v;
  }
}

}  // namespace
}  // namespace tarvex
