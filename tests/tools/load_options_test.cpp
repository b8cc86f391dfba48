// The load generator's command line, run as a real process: a number that does not read is a
// usage error with one line, never an exception ending the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/process.hpp"

namespace tarvex {
namespace {

TEST(LoadOptions, ANumberThatDoesNotReadIsAUsageError) {
  for (const std::vector<std::string>& bad : {
           std::vector<std::string>{"--port", "x"},
           {"--port", "70000"},
           {"--rooms", "2x"},
           {"--team-size", ""},
           {"--seconds", "soon"},
       }) {
    std::vector<std::string> argv = {TARVEX_LOAD_EXE, "--tarvex-server", "none", "--data", "none"};
    argv.insert(argv.end(), bad.begin(), bad.end());
    const ProcessResult run = run_process(argv, std::filesystem::temp_directory_path());
    EXPECT_EQ(run.status, 2) << bad[0] << " " << bad[1];
    EXPECT_TRUE(run.err.starts_with("tarvex-load: PORT, N, T and S must be numbers\n"))
        << bad[0] << " " << bad[1] << ": " << run.err;
  }
}

}  // namespace
}  // namespace tarvex
