// Start-up failures run as the real program, without a display: a bad option or broken
// content ends with its one line on standard error before any window would open.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/process.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex {
namespace {

ProcessResult start(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::vector<std::string> argv{TARVEX_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  // No display at all: these paths must never need one.
  return run_process(argv, cwd, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11"});
}

TEST(StartUp, OptionAndContentErrorsEndWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* assets_movement;  // null: no assets folder in the working directory
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, nullptr, "unknown option '--help'\n"},
      {{"--after", "soon"}, nullptr, "--after needs a number of seconds, got 'soon'\n"},
      {{"--create", "-2"}, nullptr, "--create needs a whole number, got '-2'\n"},
      {{"--practice", "--screenshot"}, nullptr, "--screenshot needs a value\n"},
      {{"--map", "Hangar"},
       nullptr,
       "cannot load the game's data: no map called 'Hangar'; available maps: hangar\n"},
      {{},
       "(walk_speed: 4.5)",
       "cannot load the game's data: movement tuning: 1:17: missing field `sprint_speed` in "
       "record `MovementParams`\n"},
      {{"--map", "arena"},
       "(walk_speed: 4.5, sprint_speed: 6.5)",
       "cannot load the game's data: map: no map called 'arena'; available maps: hangar\n"},
  };
  for (const Case& c : cases) {
    TempDir cwd;
    if (c.assets_movement) {
      std::filesystem::copy(TARVEX_SOURCE_DIR "/assets", cwd.path() / "assets",
                            std::filesystem::copy_options::recursive);
      cwd.write("assets/movement.rec", c.assets_movement);
    }
    const ProcessResult r = start(c.args, cwd.path());
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << c.err;
  }
}

TEST(StartUp, VersionAloneAnswersWithoutADisplay) {
  TempDir cwd;
  const ProcessResult r = start({"--version"}, cwd.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tarvex " TARVEX_VERSION "\n");
  EXPECT_EQ(r.err, "");
  // Among other options it is an unknown one, as --help is.
  EXPECT_EQ(start({"--practice", "--version"}, cwd.path()).err, "unknown option '--version'\n");
}

TEST(StartUp, AWindowThatCannotOpenIsNamedOnce) {
  TempDir cwd;
  // SDL's dummy video driver makes no OpenGL windows, so the window itself is refused.
  std::vector<std::string> argv{TARVEX_EXE};
  const ProcessResult r = run_process(argv, cwd.path(), {"SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("cannot open the window: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("cannot open the window", 1), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace tarvex
