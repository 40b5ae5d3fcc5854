#include "core/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/text.hpp"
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

// Streamed readers see every byte once, in order, however large the file: no cap applies. The
// UTF-8 check holds across the reads' piece boundaries (64 KiB), and so do lines.
TEST(ReadInPieces, StreamsPastTheCapsAndChecksUtf8AcrossPieces) {
  testkit::TempDir dir;
  constexpr std::size_t kPiece = 65536;
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    const char* name;
    std::string text;
    bool utf8;
  } cases[] = {
      {"a character cut by a piece boundary", std::string(kPiece - 1, 'a') + euro + "\n", true},
      {"a four-byte character cut after its lead", std::string(kPiece - 1, 'a') + "\xF0\x9F\x98\x80", true},
      {"a bad byte past the first piece", std::string(kPiece + 10, 'a') + "\xFF", false},
      {"a lead byte at the very end", std::string(kPiece, 'a') + "\xE2\x82", false},
      {"a lead byte cut and then ASCII", std::string(kPiece - 1, 'a') + "\xE2" + "bc", false},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.path() / "f";
    testkit::write_file(file, c.text);
    std::string bytes;
    ASSERT_TRUE(read_in_pieces(file, [&](std::string_view piece) { bytes.append(piece); })) << c.name;
    EXPECT_EQ(bytes, c.text) << c.name;
    std::string text;
    bool aligned = true;
    auto read = read_text_in_pieces(file, [&](std::string_view piece) {
      aligned = aligned && is_valid_utf8(piece);
      text.append(piece);
    });
    EXPECT_EQ(read.has_value(), c.utf8) << c.name;
    if (c.utf8) {
      EXPECT_EQ(text, c.text) << c.name;
      EXPECT_TRUE(aligned) << c.name;
    } else {
      EXPECT_EQ(read.error(), "stream did not contain valid UTF-8") << c.name;
    }
  }

  // A sparse file past the stores' cap: a line before the hole, one after it.
  const fs::path big = dir.path() / "big";
  testkit::write_file(big, "first\r\n");
  constexpr off_t kSize = off_t{70} << 20;
  ASSERT_EQ(::truncate(big.c_str(), kSize), 0);
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "\nlast\r", 6), 6);
    ::close(fd);
  }
  std::vector<std::string> lines;
  ASSERT_TRUE(read_text_lines(big, [&](std::string_view line) { lines.emplace_back(line); }));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1].size(), static_cast<std::size_t>(kSize) - 7);  // the hole reads as NUL bytes
  EXPECT_EQ(lines[2], "last\r");  // no line feed follows it, so the carriage return stays
  fs::remove(big);

  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  auto ignore = [](std::string_view) {};
  EXPECT_EQ(read_in_pieces(dir.path() / "fifo", ignore).error(), "not a regular file");
  EXPECT_EQ(read_text_lines(dir.path(), ignore).error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_text_lines(dir.path() / "missing", ignore).error(), "No such file or directory (os error 2)");
}

// Lines split as the stores read them, wherever the pieces happen to end.
TEST(ReadTextLines, SplitsAtLineFeedsAndDropsTheCarriageReturnBeforeOne) {
  testkit::TempDir dir;
  constexpr std::size_t kPiece = 65536;
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"a\r\nb\r", {"a", "b\r"}},
      {"a\r\r\n", {"a\r"}},
      {std::string(kPiece - 1, 'x') + "\r\ny", {std::string(kPiece - 1, 'x'), "y"}},
      {std::string(kPiece * 2 + 5, 'z') + "\n", {std::string(kPiece * 2 + 5, 'z')}},
  };
  for (const auto& c : cases) {
    testkit::write_file(dir.path() / "f", c.text);
    std::vector<std::string> lines;
    ASSERT_TRUE(read_text_lines(dir.path() / "f", [&](std::string_view line) { lines.emplace_back(line); }));
    EXPECT_EQ(lines, c.lines) << c.text.substr(0, 20);
  }
}

// In a JSON Lines file every record ends in a line feed: a last line without one is an append
// cut off, and the readers of records pass over it, wherever the pieces end.
TEST(ReadTextLines, AnUnfinishedLastLineIsSkippedWhenAsked) {
  testkit::TempDir dir;
  constexpr std::size_t kPiece = 65536;
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"{\"a\":1", {}},
      {"{\"a\":1}\n", {"{\"a\":1}"}},
      {"{\"a\":1}\n{\"a\":2", {"{\"a\":1}"}},
      {"{\"a\":1}\r\n{\"a\":2}\r", {"{\"a\":1}"}},
      {std::string(kPiece - 1, 'x') + "\n" + std::string(kPiece + 3, 'y'), {std::string(kPiece - 1, 'x')}},
  };
  for (const auto& c : cases) {
    testkit::write_file(dir.path() / "f", c.text);
    std::vector<std::string> lines;
    ASSERT_TRUE(read_text_lines(
        dir.path() / "f", [&](std::string_view line) { lines.emplace_back(line); }, UnfinishedLine::Skipped));
    EXPECT_EQ(lines, c.lines) << c.text.substr(0, 20);
  }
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

// An append that fails part-way (here: past the file size limit, in a child so the limit is its
// own) leaves the file as it was before, so no torn record stays in it for good.
TEST(AppendRecord, AFailedAppendIsCutBackToTheOldLength) {
  testkit::TempDir dir;
  const std::string record = "{\"messages\":[{\"content\":\"" + std::string(200, 'm') + "\"}]}\n";
  struct Case {
    const char* what;
    std::string before;
    off_t room;  // bytes the limit lets the append write past the old length
  } cases[] = {
      {"cut mid-record", "{\"a\":1}\n", 37},
      {"cut after the line feed that goes first", "{\"a\":1}", 1},
      {"no room at all", "{\"a\":1}\n", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path file = dir.path() / ("log" + std::to_string(n++) + ".jsonl");
    testkit::write_file(file, c.before);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      ::signal(SIGXFSZ, SIG_IGN);  // the write answers EFBIG instead of ending the process
      const rlim_t limit = static_cast<rlim_t>(c.before.size() + static_cast<std::size_t>(c.room));
      struct rlimit size_limit {limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &size_limit);
      std::string said = "opened";
      if (auto fd = open_for_append(file, 0600)) {
        auto appended = append_record(*fd, record);
        said = appended ? "appended" : appended.error();
      }
      (void)!::write(report[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(report[1]);
    std::string said;
    char buf[256];
    for (ssize_t got; (got = ::read(report[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(said, "File too large (os error 27)") << c.what;
    EXPECT_EQ(testkit::read_file(file), c.before) << c.what;
  }
  // With room again, the next append goes through whole, on a line of its own.
  const fs::path file = dir.path() / "log1.jsonl";
  auto fd = open_for_append(file, 0600);
  ASSERT_TRUE(fd) << fd.error();
  ASSERT_TRUE(append_record(*fd, record));
  ::close(*fd);
  EXPECT_EQ(testkit::read_file(file), "{\"a\":1}\n" + record);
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
  EXPECT_EQ(replace_file(dir.path() / "fifo", "x").error(), (dir.path() / "fifo").string() + ": not a regular file");
  EXPECT_EQ(replace_file(dir.path() / "folder", "x").error(),
            (dir.path() / "folder").string() + ": Is a directory (os error 21)");
  // Through a link, the refusal names what the link leads to.
  fs::create_symlink("folder", dir.path() / "to-folder");
  EXPECT_EQ(replace_file(dir.path() / "to-folder", "x").error(),
            (dir.path() / "folder").string() + ": Is a directory (os error 21)");
  // A loop of links is refused with the path asked for; the links stay links.
  fs::create_symlink("loop-b", dir.path() / "loop-a");
  fs::create_symlink("loop-a", dir.path() / "loop-b");
  EXPECT_EQ(replace_file(dir.path() / "loop-a", "x").error(),
            (dir.path() / "loop-a").string() + ": Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "loop-a")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "loop-b")));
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
  const std::string in_flight = "tasks.json.tmp-" + std::to_string(::getpid()) + "-1";
  make(in_flight, false);                 // a save in flight
  make("notes.tmp-backup", true);         // not our naming
  make("tasks.json.tmp-12x-0", true);     // not our naming
  make(".tmp-1-2", true);                 // no name before the mark
  make("tasks.json", true);

  EXPECT_EQ(remove_stale_temp_files(dir.path()), 2u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept = {".tmp-1-2", "notes.tmp-backup", "tasks.json", in_flight, "tasks.json.tmp-12x-0"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  EXPECT_EQ(remove_stale_temp_files(dir.path() / "missing"), 0u);
}

// A process gone for good.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A save killed mid-way leaves its temporary file beside the target, wherever the target lives;
// the next save of the same target removes those that no save will finish (their process is
// gone, or they are old), and leaves every other file alone.
TEST(ReplaceFile, TheNextSaveRemovesItsTargetsLeftovers) {
  testkit::TempDir dir;
  const std::string dead = std::to_string(ended_process());
  const std::string mine = std::to_string(::getpid());
  const std::time_t old = std::time(nullptr) - 3600;
  struct Case {
    std::string name;
    bool aged;
    bool removed;
  } cases[] = {
      {"notes.txt.tmp-" + dead + "-1", false, true},           // its process is gone
      {"notes.txt.tmp-1-5", true, true},                       // an hour old
      {"notes.txt.tmp-1-6", false, false},                     // its process runs: a save in flight
      {"notes.txt.tmp-" + mine + "-99", false, false},         // another thread of ours may be saving
      {"other.txt.tmp-" + dead + "-1", false, false},          // another target's
      {"notes.txt.bak.tmp-" + dead + "-1", false, false},      // another target's, same start
      {"notes.txt.tmp-" + dead + "-x", false, false},          // not our naming
  };
  for (const auto& c : cases) {
    testkit::write_file(dir.path() / c.name, "partial");
    if (c.aged) {
      struct timespec times[2] = {{old, 0}, {old, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / c.name).c_str(), times, 0), 0);
    }
  }
  ASSERT_TRUE(replace_file(dir.path() / "notes.txt", "new"));
  EXPECT_EQ(testkit::read_file(dir.path() / "notes.txt"), "new");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
  // Start-up's sweep of a folder goes by the same rule.
  testkit::write_file(dir.path() / ("other.json.tmp-" + dead + "-2"), "partial");
  EXPECT_EQ(remove_stale_temp_files(dir.path()), 3u);  // other.txt's, notes.txt.bak's and this one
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
