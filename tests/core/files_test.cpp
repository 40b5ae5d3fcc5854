#include "core/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/testkit.hpp"

namespace quor::core {
namespace {

namespace fs = std::filesystem;

// Every text read goes through this one reader: what is not a regular file is refused at once
// (a FIFO would otherwise hold the read until a writer came), and only UTF-8 comes back.
TEST(ReadTextFile, RegularUtf8FilesOnly) {
  testkit::TempDir dir;
  testkit::write_file(dir.path() / "notes.md", "caf\xC3\xA9\n");
  testkit::write_file(dir.path() / "bytes", std::string("\xff\xfe", 2));
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(read_text_file(dir.path() / "notes.md", kStoreFileLimit), "caf\xC3\xA9\n");
  EXPECT_EQ(read_text_file(dir.path() / "bytes", kStoreFileLimit).error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_text_file(dir.path() / "missing", kStoreFileLimit).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_text_file(dir.path(), kStoreFileLimit).error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_text_file(dir.path() / "fifo", kStoreFileLimit).error(), "not a regular file");
}

// The byte reader the stores' JSON files go through takes the same checks, and every read stops
// at its cap: a device that never ends, or a file past the cap, is an error, not a full memory.
TEST(ReadWholeFile, RegularFilesOnlyAndCapped) {
  testkit::TempDir dir;
  testkit::write_file(dir.path() / "ten", "0123456789");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(read_whole_file(dir.path() / "ten", 10), "0123456789");
  EXPECT_EQ(read_whole_file(dir.path() / "ten", 9).error(), "file is larger than 9 bytes");
  EXPECT_EQ(read_whole_file(dir.path() / "fifo", kStoreFileLimit).error(), "not a regular file");
  EXPECT_EQ(read_whole_file(dir.path(), kStoreFileLimit).error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_whole_file("/dev/zero", kSmallFileLimit).error(), "not a regular file");
  // A file whose size the kernel does not report (it says 0) is still cut at the cap while read.
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_fd(fd, 4).error(), "file is larger than 4 bytes");
}

// Appends never wait on a FIFO, and a record always starts a line of its own.
TEST(AppendRecord, StartsANewLineAndRefusesWhatIsNotAFile) {
  testkit::TempDir dir;
  struct Case {
    const char* before;  // nullptr: no file yet
    const char* after;
  } cases[] = {
      {nullptr, "rec\n"},
      {"", "rec\n"},
      {"old\n", "old\nrec\n"},
      {"old", "old\nrec\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path file = dir.path() / ("log" + std::to_string(n++));
    if (c.before) testkit::write_file(file, c.before);
    auto fd = open_for_append(file, 0600);
    ASSERT_TRUE(fd) << fd.error();
    EXPECT_TRUE(append_record(*fd, "rec\n"));
    ::close(*fd);
    EXPECT_EQ(testkit::read_file(file), c.after) << (c.before ? c.before : "(none)");
  }
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(open_for_append(dir.path() / "fifo", 0600).error(), "not a regular file");
  EXPECT_EQ(open_for_append("/dev/null", 0600).error(), "not a regular file");
}

// A rewrite goes through a link to its target, keeps the target's mode, and refuses what is not a
// regular file (a FIFO would hold nobody, but replacing one silently turns it into a file).
TEST(ReplaceFile, WritesThroughLinksAndRefusesOddTargets) {
  testkit::TempDir dir;
  fs::create_directories(dir.path() / "real");
  testkit::write_file(dir.path() / "real" / "data.json", "old");
  ASSERT_EQ(::chmod((dir.path() / "real" / "data.json").c_str(), 0600), 0);
  fs::create_symlink("real/data.json", dir.path() / "link.json");

  ASSERT_TRUE(replace_file(dir.path() / "link.json", "new"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "link.json")));
  EXPECT_EQ(testkit::read_file(dir.path() / "real" / "data.json"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "real" / "data.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir.path() / "folder");
  EXPECT_EQ(replace_file(dir.path() / "fifo", "x").error(), "not a regular file");
  EXPECT_EQ(replace_file(dir.path() / "folder", "x").error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_fifo(dir.path() / "fifo"));
  // Nothing is left behind by a save that went through or one that was refused.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// A kill during a save leaves "<name>.tmp-<pid>-<n>"; only such names, only old ones, go.
TEST(RemoveStaleTempFiles, RemovesOnlyOldFilesOfOurNaming) {
  testkit::TempDir dir;
  const std::time_t old = std::time(nullptr) - 3600;
  auto make = [&](const std::string& name, bool aged) {
    testkit::write_file(dir.path() / name, "x");
    if (aged) {
      struct timespec times[2] = {{old, 0}, {old, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / name).c_str(), times, 0), 0);
    }
  };
  make("tasks.json.tmp-123-0", true);
  make("memory.json.tmp-9-17", true);
  make("tasks.json.tmp-123-1", false);    // a save in flight
  make("notes.tmp-backup", true);         // not our naming
  make("tasks.json.tmp-12x-0", true);     // not our naming
  make(".tmp-1-2", true);                 // no name before the mark
  make("tasks.json", true);

  EXPECT_EQ(remove_stale_temp_files(dir.path()), 2u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".tmp-1-2", "notes.tmp-backup", "tasks.json", "tasks.json.tmp-123-1",
                                            "tasks.json.tmp-12x-0"}));
  EXPECT_EQ(remove_stale_temp_files(dir.path() / "missing"), 0u);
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
  auto final_text = read_text_file(path, kStoreFileLimit);
  ASSERT_TRUE(final_text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), *final_text), texts.end());
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path() != path;
  EXPECT_EQ(entries, 0u);
}

}  // namespace
}  // namespace quor::core
