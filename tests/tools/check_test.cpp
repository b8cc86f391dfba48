// The content checker run as a real process, as a map author would run it.
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include <gtest/gtest.h>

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
  // The map is named twice, once through its folder and once by itself, so its line appears first
  // and last. A folder reports its maps, then weapons, then movement.
  const CheckRun run = run_check(assets + " " + assets + "/maps/hangar.rec");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, assets + "/maps/hangar.rec: ok\n" + assets + "/weapons.rec: ok\n" + assets +
                         "/movement.rec: ok\n" + assets + "/maps/hangar.rec: ok\n");
}

TEST(ContentCheck, BrokenFilesGetTheGamesMessages) {
  TempDir dir;
  const auto root = dir.path().string();
  // The reported column is where parsing stopped: the closing parenthesis is character 11 here,
  // where `size` is still missing.
  dir.write("mod/maps/a.rec", "(name: \"A\")");
  dir.write("mod/weapons.rec", "(chain: [Smg], weapons: [])");
  // A valid file between broken ones shows that a failure does not end the run, while the exit
  // status still becomes 1.
  dir.write("mod/movement.rec", "(walk_speed: 4.5, sprint_speed: 6.5)");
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
                root + "/mod/movement.rec: ok\n" + root +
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
