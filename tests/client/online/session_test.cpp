#include "client/online/session.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/notation/text_file.hpp"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

// A throwaway HOME (and XDG_DATA_HOME) for each test; the old values come back afterwards.
class SessionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tarvex-session-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A crashed run with the same process id may have left this folder behind, and its contents
    // would upset checks such as the one that the tarvex folder does not exist yet.
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    // Both values must be kept before the lines below overwrite them.
    keep("HOME");
    keep("XDG_DATA_HOME");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : kept_) {
      // Unset and empty are different states, so a variable that was not set before is removed
      // again rather than set to "".
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(root_);
  }

  // Resolves the location anew on each call, so a test can change the environment and ask again.
  // When none is found the test is marked as failed and goes on with an empty store.
  SessionStore store() const {
    auto found = SessionStore::default_location();
    EXPECT_TRUE(found.has_value());
    return found.value_or(SessionStore{});
  }

  fs::path root_;

 private:
  void keep(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

TEST_F(SessionFile, LocationFollowsTheDataFolderAndNeedsHome) {
#ifdef __APPLE__
  EXPECT_EQ(store().path, root_ / "home/Library/Application Support/tarvex/session.json");
#else
  EXPECT_EQ(store().path, root_ / "home/.local/share/tarvex/session.json");
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  EXPECT_EQ(store().path, root_ / "data/tarvex/session.json");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  EXPECT_EQ(store().path, root_ / "home/.local/share/tarvex/session.json");
#endif
  ::unsetenv("HOME");
  EXPECT_FALSE(SessionStore::default_location().has_value());
  ::setenv("HOME", "", 1);
  // An empty HOME counts as no HOME, rather than giving a path relative to the working folder.
  EXPECT_FALSE(SessionStore::default_location().has_value());
}

TEST_F(SessionFile, SavedTokenIsBoundToTheServerTextAsGiven) {
  const SessionStore s = store();
  ASSERT_FALSE(fs::exists(s.path.parent_path()));  // the tarvex folder is created by save
  ASSERT_TRUE(s.save("https://play.example/", "tok-1").has_value());

  EXPECT_EQ(read_text_file(s.path).value(),
            R"({"server":"https://play.example/","token":"tok-1"})");
  EXPECT_EQ(s.load("https://play.example/"), "tok-1");
  // The server is compared as plain text, so the same address without its final slash gets no
  // token.
  EXPECT_EQ(s.load("https://play.example"), std::nullopt);

  // The word struct is needed because the function stat hides the type of the same name.
  struct stat info {};
  ASSERT_EQ(::stat(s.path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A second save replaces everything, and leaves no temporary file behind.
  ASSERT_TRUE(s.save("https://other.example", "t2").has_value());
  EXPECT_EQ(read_text_file(s.path).value(), R"({"server":"https://other.example","token":"t2"})");
  EXPECT_EQ(std::distance(fs::directory_iterator(s.path.parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(SessionFile, SaveTightensAnOlderFilesMode) {
  const SessionStore s = store();
  fs::create_directories(s.path.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before chmod
  // gives it 0644 whatever the umask.
  std::ofstream(s.path) << "{}";
  ::chmod(s.path.c_str(), 0644);
  ASSERT_TRUE(s.save("https://play.example", "tok").has_value());
  struct stat info {};
  ASSERT_EQ(::stat(s.path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SessionFile, BrokenFilesLoadAsNothingAndStayInPlace) {
  const SessionStore s = store();
  fs::create_directories(s.path.parent_path());
  // In turn: broken syntax, a missing token, a token that is not a string, no object at the top,
  // and bytes that are not UTF-8.
  for (const char* text : {"{not json", R"({"server":"https://play.example"})",
                           R"({"server":"https://play.example","token":5})", "[]", "\xff\xfe"}) {
    SCOPED_TRACE(text);
    std::ofstream(s.path, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(s.load("https://play.example"), std::nullopt);
    EXPECT_TRUE(fs::exists(s.path));
  }
  // Other keys and another order are fine.
  std::ofstream(s.path, std::ios::trunc)
      << R"({"token":"t","extra":1,"server":"https://play.example"})";
  EXPECT_EQ(s.load("https://play.example"), "t");
}

TEST_F(SessionFile, HostileFilesLoadAsNothingAtOnce) {
  const SessionStore s = store();
  fs::create_directories(s.path.parent_path());
  // A FIFO nobody writes into would hang start-up; /dev/zero would never end.
  ASSERT_EQ(::mkfifo(s.path.c_str(), 0600), 0);
  EXPECT_EQ(s.load("https://play.example"), std::nullopt);
  fs::remove(s.path);
  fs::create_symlink("/dev/zero", s.path);
  EXPECT_EQ(s.load("https://play.example"), std::nullopt);
  // Without this, the stream below would follow the link and write into /dev/zero instead of
  // making a file.
  fs::remove(s.path);
  // Well-formed, but far larger than any session.
  const std::string padding(64 * 1024, ' ');
  // Spaces before the closing brace are valid JSON, so the size, just over 65536 bytes, is what
  // gets this refused.
  std::ofstream(s.path) << R"({"server":"https://play.example","token":"t")" << padding << "}";
  EXPECT_EQ(s.load("https://play.example"), std::nullopt);

  // A session that would be refused on reading is refused on saving, leaving the old file.
  ASSERT_TRUE(s.save("https://play.example", "tok").has_value());
  // The token alone is 65536 bytes, before the server and the JSON around it are added.
  EXPECT_EQ(s.save("https://play.example", std::string(64 * 1024, 't')),
            std::unexpected(std::string("the session is too large to keep")));
  EXPECT_EQ(s.load("https://play.example"), "tok");
}

TEST_F(SessionFile, ClearRemovesTheFileAndIgnoresAMissingOne) {
  const SessionStore s = store();
  s.clear();  // nothing there yet
  ASSERT_TRUE(s.save("https://play.example", "tok").has_value());
  s.clear();
  EXPECT_FALSE(fs::exists(s.path));
  EXPECT_EQ(s.load("https://play.example"), std::nullopt);
  s.clear();
}

TEST_F(SessionFile, SaveReportsTheSystemsError) {
  // A plain file where the folder should be.
  std::ofstream(root_ / "home/blocker") << "x";
  // A plain file cannot contain a folder, so this fails even for root, which a folder without
  // write permission would not.
  const SessionStore s{root_ / "home/blocker/tarvex/session.json"};
  const auto saved = s.save("https://play.example", "tok");
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(saved.error().empty());
}

}  // namespace
}  // namespace tarvex
