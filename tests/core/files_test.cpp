#include "core/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/testkit.hpp"

namespace quor::core {
namespace {

// Every text read goes through this one reader: what is not a regular file is refused at once
// (a FIFO would otherwise hold the read until a writer came), and only UTF-8 comes back.
TEST(ReadTextFile, RegularUtf8FilesOnly) {
  testkit::TempDir dir;
  testkit::write_file(dir.path() / "notes.md", "caf\xC3\xA9\n");
  testkit::write_file(dir.path() / "bytes", std::string("\xff\xfe", 2));
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(read_text_file(dir.path() / "notes.md"), "caf\xC3\xA9\n");
  EXPECT_EQ(read_text_file(dir.path() / "bytes").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_text_file(dir.path() / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_text_file(dir.path()).error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_text_file(dir.path() / "fifo").error(), "not a regular file");
}

}  // namespace
}  // namespace quor::core
