// The content checker run as a real process, as a map author would run it.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/content/builtin.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex {
namespace {

// The checker's exit status and everything it wrote to standard output. The status stays -1 when
// the process could not be started or did not exit normally, which matches none of the statuses 0,
// 1 and 2 the tests expect.
struct CheckRun {
  int status = -1;
  std::string out;
};

// Runs the checker with the given arguments through the shell, capturing standard output.
CheckRun run_check(const std::string& args) {
  CheckRun run;
  // The shell splits the arguments at spaces, so a path must contain none. Standard error is
  // dropped, so usage messages never show up in `out`.
  const std::string command = std::string(TARVEX_CHECK_EXE) + " " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer{};
  while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    run.out.append(buffer.data(), got);
  }
  // The result is a wait status, not the exit code, so it has to be unpacked before it can be
  // compared with 1 or 2.
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ContentCheck, ShippedContentPasses) {
  const std::string assets = TARVEX_SOURCE_DIR "/assets";
  const CheckRun run = run_check(assets + " " + assets + "/maps/hangar.rec");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, assets + "/maps/hangar.rec: ok\n" + assets + "/weapons.rec: ok\n" + assets +
                         "/movement.rec: ok\n" + assets + "/sounds.rec: ok\n" + assets +
                         "/maps/hangar.rec: ok\n");
}

TEST(ContentCheck, BrokenFilesGetTheGamesMessages) {
  TempDir dir;
  const auto root = dir.path().string();
  dir.write("mod/maps/a.rec", "(name: \"A\")");
  dir.write("mod/weapons.rec", "(chain: [Smg], weapons: [])");
  dir.write("mod/movement.rec", "(walk_speed: 4.5, sprint_speed: 6.5)");
  dir.write("mod/sounds.rec", builtin::sounds_text());
  dir.write("solo/weapons.rec", "(chain: [Melee] weapons: [])");
  dir.write("solo/movement.rec", "(walk_speed: 4.5)");
  const CheckRun run =
      run_check(root + "/mod " + root + "/solo/weapons.rec " + root + "/solo/movement.rec");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            root +
                "/mod/maps/a.rec: map: map file is not valid: 1:11: missing field `size` in "
                "record `MapDef`\n" +
                root +
                "/mod/weapons.rec: weapons: the chain must end with a melee weapon (the pan)\n" +
                root + "/mod/movement.rec: ok\n" + root + "/mod/sounds.rec: ok\n" + root +
                "/solo/weapons.rec: weapons: 1:17: expected `,` or `)` after a field, found "
                "`weapons`\n" +
                root +
                "/solo/movement.rec: movement tuning: 1:17: missing field `sprint_speed` in "
                "record `MovementParams`\n");
}

TEST(ContentCheck, FolderWithoutMapsOrFiles) {
  TempDir dir;
  const auto root = dir.path().string();
  // With a maps folder present but empty, the checker tries the default map, so the list of
  // available maps in the message ends after its space.
  std::filesystem::create_directories(dir.path() / "empty/maps");
  const CheckRun run = run_check(root + "/empty");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, root + "/empty/maps: map: no map called 'hangar'; available maps: \n" + root +
                         "/empty/weapons.rec: cannot read " + root +
                         "/empty/weapons.rec: No such file or directory\n" + root +
                         "/empty/movement.rec: cannot read " + root +
                         "/empty/movement.rec: No such file or directory\n");
}

// "line:column" of the first `needle` in `text`, as the record reader counts them.
std::string position_of(std::string_view text, std::string_view needle) {
  const std::size_t at = text.find(needle);
  const std::string_view before = text.substr(0, at);
  const auto line = std::count(before.begin(), before.end(), '\n') + 1;
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return fmt::format("{}:{}", line, column);
}

// The shipped sounds with one thing broken, each checked as a file on its own.
TEST(ContentCheck, BrokenSoundsGetExactMessages) {
  const std::string shipped(builtin::sounds_text());
  struct Case {
    std::string_view from;
    std::string_view to;
    std::string message;
  };
  const Case cases[] = {
      {"shape: Triangle, pitch: 880", "shape: Sinus, pitch: 880",
       position_of(shipped, "Triangle, pitch: 880") +
           ": unknown variant `Sinus`, expected one of `Sine`, `Square`, `Triangle`, `Saw`, "
           "`Noise`"},
      {"pitch: 880,", "pitch: 8,", "kill: pitch must be from 20 to 20000"},
      {"name: \"shot_sniper\", shape: Saw, pitch: 2000, slide: 60, length: 1.2",
       "name: \"shot_sniper\", shape: Saw, pitch: 2000, slide: 60, length: 9",
       "shot_sniper: length must be from 0.005 to 3"},
      {"(name: \"menu_click\"", "(name: \"menu_hover\"", "sound \"menu_hover\" is named twice"},
      {"(name: \"respawn\"", "(name: \"respawn_old\"",
       "missing sound \"respawn\", which the game plays"},
  };
  TempDir dir;
  std::string args;
  std::string expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string text = shipped;
    const std::size_t at = text.find(cases[i].from);
    ASSERT_NE(at, std::string::npos) << cases[i].from;
    text.replace(at, cases[i].from.size(), cases[i].to);
    const auto path = dir.write(fmt::format("{}/sounds.rec", i), text).string();
    args += " " + path;
    expected += path + ": sounds: " + cases[i].message + "\n";
  }
  const CheckRun run = run_check(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, expected);
}

TEST(ContentCheck, UsageErrors) {
  EXPECT_EQ(run_check("").status, 2);
  // Every path is tested for existence before the first one is checked, so the valid folder prints
  // nothing either.
  const CheckRun missing = run_check(TARVEX_SOURCE_DIR "/assets /nonexistent/thing.rec");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace tarvex
