#include "core/notation/text_file.hpp"

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/temp_dir.hpp"

namespace tarvex {
namespace {

TEST(TextFile, ReadsRegularFilesUpToTheLimit) {
  const TempDir dir;
  struct Case {
    std::size_t size;
    std::size_t limit;
    const char* error;  // nullptr: read whole
  };
  const Case cases[] = {
      {0, 0, nullptr},
      {3, 3, nullptr},
      {4, 3, "larger than 3 bytes"},
      {8192, 8192, nullptr},
      {8193, 8192, "larger than 8 KiB"},
      {(4u << 20) + 1, kMaxContentFileBytes, "larger than 4 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string text(c.size, 'x');
    const auto read = read_text_file(dir.write("file.txt", text), c.limit);
    if (c.error == nullptr) {
      EXPECT_EQ(read, text);
    } else {
      EXPECT_EQ(read, std::unexpected(std::string(c.error)));
    }
  }
}

TEST(TextFile, ReadsNothingButRegularFiles) {
  const TempDir dir;
  // Nobody ever writes into the FIFO: opening it to read must not wait for a writer.
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = dir.path() / "zero";
  std::filesystem::create_symlink("/dev/zero", zero);
  for (const auto& path : {fifo, zero}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(read_text_file(path), std::unexpected(std::string("not a regular file")));
  }
  EXPECT_EQ(read_text_file(dir.path()), std::unexpected(std::string("Is a directory")));
  EXPECT_EQ(read_text_file(dir.path() / "missing"),
            std::unexpected(std::string("No such file or directory")));
  // A link to a regular file is that file.
  std::filesystem::create_symlink(dir.write("real.txt", "text"), dir.path() / "link");
  EXPECT_EQ(read_text_file(dir.path() / "link"), "text");
}

}  // namespace
}  // namespace tarvex
