#include "stores/day_notes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "store_fixture.hpp"

namespace quor::stores {
namespace {

namespace fs = std::filesystem;

using testing::at_utc;
using testkit::FakeClock;
using testing::StoreTest;

// Local time is UTC+05:30 (a POSIX TZ rule, no zone files needed), so local and UTC days differ.
class StoresDayNotes : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const char* tz = std::getenv("TZ");
    old_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "IST-5:30", 1);
    ::tzset();
  }
  void TearDown() override {
    if (old_tz_) ::setenv("TZ", old_tz_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    StoreTest::TearDown();
  }
  fs::path notes() const { return quor() / "workspace" / "memory"; }

  FakeClock clock_{at_utc(2025, 3, 7, 8, 35)};  // 14:05 local on 2025-03-07
  std::optional<std::string> old_tz_;
};

TEST_F(StoresDayNotes, AppendWritesTheTrimmedEntryAfterTheLocalTime) {
  EXPECT_EQ(append_daily_memory(notes_store(), "  hello \n", clock_).value(), "Logged to 2025-03-07.md");
  EXPECT_EQ(append_daily_memory(notes_store(), "   ", clock_).value(), "Logged to 2025-03-07.md");
  EXPECT_EQ(append_daily_memory(notes_store(), "\tline one\nline two\u3000", clock_).value(), "Logged to 2025-03-07.md");
  EXPECT_EQ(testkit::read_file(notes() / "2025-03-07.md"), "[14:05] hello\n[14:05] \n[14:05] line one\nline two\n");
  EXPECT_EQ(read_daily_memory(notes_store(), std::nullopt, clock_).value(), testkit::read_file(notes() / "2025-03-07.md"));
}

TEST_F(StoresDayNotes, TheDayIsTheLocalDay) {
  clock_.set(at_utc(2025, 3, 7, 20, 0));  // 01:30 on the 8th, local
  EXPECT_EQ(append_daily_memory(notes_store(), "late", clock_).value(), "Logged to 2025-03-08.md");
  EXPECT_EQ(testkit::read_file(notes() / "2025-03-08.md"), "[01:30] late\n");
  EXPECT_EQ(read_daily_memory(notes_store(), std::string("2025-03-08"), clock_).value(), "[01:30] late\n");
  EXPECT_EQ(read_daily_memory(notes_store(), std::string("2025-03-07"), clock_).value(), "");
}

// The answer is the note itself: one past the stores' read cap comes back whole, not as "".
TEST_F(StoresDayNotes, ANotePastTheStoresReadCapIsReadWhole) {
  fs::create_directories(notes());
  const std::string tail = "\n[14:05] last\n";
  testing::write_sparse(notes() / "2025-03-07.md", "[09:00] first\n", testing::kPastTheCap, tail);
  auto note = read_daily_memory(notes_store(), std::nullopt, clock_);
  ASSERT_TRUE(note.has_value()) << note.error();
  EXPECT_EQ(note->size(), static_cast<std::size_t>(testing::kPastTheCap) + tail.size());
  EXPECT_TRUE(note->starts_with("[09:00] first\n")) << note->substr(0, 20);
  EXPECT_TRUE(note->ends_with(tail));
  fs::remove(notes() / "2025-03-07.md");
}

TEST_F(StoresDayNotes, AppendKeepsWhatOthersWroteAndCreatesThePrivateFolder) {
  fs::remove_all(quor());
  ASSERT_TRUE(append_daily_memory(notes_store(), "first", clock_).has_value());
  struct stat st {};
  for (const fs::path& dir : {quor(), quor() / "workspace", notes()}) {
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  {
    std::FILE* f = std::fopen((notes() / "2025-03-07.md").c_str(), "a");
    std::fputs("by hand\n", f);
    std::fclose(f);
  }
  ASSERT_TRUE(append_daily_memory(notes_store(), "second", clock_).has_value());
  EXPECT_EQ(testkit::read_file(notes() / "2025-03-07.md"), "[14:05] first\nby hand\n[14:05] second\n");
}

TEST_F(StoresDayNotes, AppendReportsAFileThatCannotBeOpened) {
  fs::create_directories(notes() / "2025-03-07.md");
  EXPECT_EQ(append_daily_memory(notes_store(), "x", clock_).error(), "Cannot open daily memory: Is a directory (os error 21)");
}

// A link in the note's place, to a file outside ~/.quor or to none yet, is never written through.
TEST_F(StoresDayNotes, AppendRefusesALinkInTheNotesPlace) {
  fs::create_directories(notes());
  const fs::path outside = home_.path() / "outside.txt";
  testkit::write_file(outside, "theirs\n");
  for (const fs::path& target : {outside, home_.path() / "not-yet.txt"}) {
    SCOPED_TRACE(target.string());
    fs::remove(notes() / "2025-03-07.md");
    fs::create_symlink(target, notes() / "2025-03-07.md");
    EXPECT_EQ(append_daily_memory(notes_store(), "x", clock_).error(), "Cannot open daily memory: a link, not written through");
  }
  EXPECT_EQ(testkit::read_file(outside), "theirs\n");
  EXPECT_FALSE(fs::exists(home_.path() / "not-yet.txt"));
}

TEST_F(StoresDayNotes, OnlyAPlainDateBecomesAFileName) {
  // Files that a date used as a path would reach: none of them may be read.
  fs::create_directories(notes());
  testkit::write_file(quor() / "workspace" / "x.md", "outside");
  testkit::write_file(notes() / "2025-03-07.md.md", "double suffix");
  testkit::write_file(notes() / "2025-3-07.md", "short month");
  testkit::write_file(notes() / "2025-03-7.md", "short day");
  testkit::write_file(quor() / "secret.md", "secret");
  for (const char* bad : {"../x", "2025-3-07", "2025-03-7", "2025-03-07.md", "../../.quor/secret", "2025/03/07",
                          "2025-03-0a", " 2025-03-07", "2025-03-07 ", "20250-3-07", "", "..", "2025-03-07\n"}) {
    EXPECT_TRUE(!is_note_date(bad)) << bad;
    EXPECT_EQ(read_daily_memory(notes_store(), std::string(bad), clock_).value(), "") << bad;
  }
  for (const char* good : {"2025-03-07", "0000-00-00", "2025-13-45"}) EXPECT_TRUE(is_note_date(good)) << good;
  EXPECT_EQ(read_daily_memory(notes_store(), std::string("2025-13-45"), clock_).value(), "");
}

TEST_F(StoresDayNotes, ReadAnswersEmptyForAnythingUnreadable) {
  EXPECT_EQ(read_daily_memory(notes_store(), std::nullopt, clock_).value(), "");  // no folder, no file
  fs::create_directories(notes() / "2025-03-05.md");
  testkit::write_file(notes() / "2025-03-06.md", "bad \xff bytes");
  EXPECT_EQ(read_daily_memory(notes_store(), std::string("2025-03-05"), clock_).value(), "");
  EXPECT_EQ(read_daily_memory(notes_store(), std::string("2025-03-06"), clock_).value(), "");
}

TEST_F(StoresDayNotes, NoHomeDirectory) {
  const DayNotes no_home{fs::path()};
  EXPECT_EQ(append_daily_memory(no_home, "x", clock_).error(), "No home dir");
  EXPECT_EQ(read_daily_memory(no_home, std::nullopt, clock_).error(), "No home dir");
  // A date of another form is checked first, but without a home it is still this error.
  EXPECT_EQ(read_daily_memory(no_home, std::string("not-a-date"), clock_).error(), "No home dir");
  EXPECT_EQ(read_daily_memory(no_home, std::string("2025-03-07"), clock_).error(), "No home dir");
}

}  // namespace
}  // namespace quor::stores
