#include "core/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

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

// Writers on many threads replacing one file never share a temporary file: each write lands
// whole, the file ends as one of them, and no temporary is left beside it.
TEST(ReplaceFile, ConcurrentWritersEachLandWhole) {
  testkit::TempDir dir;
  const auto path = dir.path() / "state.json";
  std::vector<std::string> texts;
  for (int i = 0; i < 8; ++i) texts.push_back(std::string(64 * 1024, static_cast<char>('a' + i)));
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (const auto& text : texts)
    writers.emplace_back([&, text] {
      for (int round = 0; round < 20; ++round)
        if (!replace_file(path, text)) ++failures;
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  auto final_text = read_text_file(path);
  ASSERT_TRUE(final_text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), *final_text), texts.end());
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path() != path;
  EXPECT_EQ(entries, 0u);
}

}  // namespace
}  // namespace quor::core
