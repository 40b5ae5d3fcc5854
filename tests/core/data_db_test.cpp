#include "core/data_db.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/testkit.hpp"

namespace quor::core {
namespace {

namespace fs = std::filesystem;

DataDbOptions options_for(std::string file) {
  DataDbOptions options;
  options.file_name = std::move(file);
  return options;
}

class DataDbTest : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  fs::path data = dir.path() / ".quor";
};

TEST_F(DataDbTest, TheKeptConnectionComesBackOnlyWhileItIsAsGoodAsNew) {
  DataDb db(data, options_for("kept.db"));
  const std::string path = db.path().string();
  sqlite3* first = nullptr;
  {
    auto lease = db.lease();
    ASSERT_TRUE(lease) << lease.error();
    ASSERT_TRUE((*lease)->exec("CREATE TABLE t (v TEXT)"));
    first = (*lease)->raw();
  }
  {
    auto lease = db.lease();
    ASSERT_TRUE(lease);
    EXPECT_EQ((*lease)->raw(), first) << "the connection of the last use is handed back";
    // Left inside a transaction: closed when the lease ends, never handed out half-done.
    ASSERT_TRUE((*lease)->exec("BEGIN; INSERT INTO t VALUES ('pending')"));
  }
  {
    auto lease = db.lease();
    ASSERT_TRUE(lease);
    auto other = Database::open(path);
    ASSERT_TRUE(other);
    {
      auto rows = other->prepare("SELECT COUNT(*) FROM t");
      ASSERT_TRUE(rows && rows->step().value_or(false));
      EXPECT_EQ(rows->column_int64(0), 0) << "the transaction left open was rolled back";
    }
    // A table dropped through another connection is missing at prepare, as on a new connection.
    ASSERT_TRUE(other->exec("DROP TABLE t"));
  }
  {
    auto lease = db.lease();
    ASSERT_TRUE(lease);
    auto stmt = (*lease)->prepare("SELECT v FROM t");
    ASSERT_FALSE(stmt);
    EXPECT_EQ(stmt.error().message, "no such table: t");
  }
  {
    // The file replaced at the path: the kept connection is not used for the new file.
    auto lease = db.lease();
    ASSERT_TRUE(lease && (*lease)->exec("CREATE TABLE old_file (v TEXT)"));
  }
  fs::remove(path);
  {
    auto fresh = Database::open(path);
    ASSERT_TRUE(fresh && fresh->exec("CREATE TABLE new_file (v TEXT)"));
  }
  {
    auto lease = db.lease();
    ASSERT_TRUE(lease);
    EXPECT_TRUE((*lease)->prepare("SELECT v FROM new_file"));
    EXPECT_FALSE((*lease)->prepare("SELECT v FROM old_file"));
  }
}

TEST_F(DataDbTest, OpeningAnswersTheOwnersTexts) {
  struct Case {
    const char* name;
    DataDbOptions options;
    fs::path folder;
    bool directory_at_path;
    std::string expected;
  };
  DataDbOptions prefixed = options_for("a.db");
  prefixed.error_prefix = "DB error";
  DataDbOptions named = prefixed;
  named.name_unopenable_file = true;
  DataDbOptions own_no_home = options_for("a.db");
  own_no_home.no_home_text = "No home dir";
  const std::string path = (data / "a.db").string();
  const Case cases[] = {
      {"no data folder", options_for("a.db"), fs::path(), false, "Cannot determine home directory"},
      {"no data folder, own text", own_no_home, fs::path(), false, "No home dir"},
      {"the message alone", options_for("a.db"), data, true, "unable to open database file"},
      {"with its prefix", prefixed, data, true, "DB error: unable to open database file"},
      {"with the file named", named, data, true, "DB error: unable to open database file: " + path},
  };
  for (const auto& c : cases) {
    fs::remove_all(data);
    if (c.directory_at_path) fs::create_directories(data / "a.db");
    DataDb db(c.folder, c.options);
    auto lease = db.lease();
    ASSERT_FALSE(lease) << c.name;
    EXPECT_EQ(lease.error(), c.expected) << c.name;
  }
}

TEST_F(DataDbTest, TheFolderIsMadePrivateOnlyWhenTheOwnerAsks) {
  DataDbOptions without = options_for("a.db");
  without.make_folder = false;
  {
    DataDb db(data, without);
    auto lease = db.lease();
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error(), "unable to open database file");
    EXPECT_FALSE(fs::exists(data));
  }
  DataDb db(data / "deeper", options_for("a.db"));
  ASSERT_TRUE(db.lease());
  for (const fs::path& made : {data, data / "deeper"}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
}

TEST_F(DataDbTest, TheWriteAheadLogIsSwitchedOnWhenAsked) {
  struct Case {
    bool wal;
    const char* mode;
  };
  for (const Case c : {Case{true, "wal"}, Case{false, "delete"}}) {
    DataDbOptions options = options_for(c.wal ? "wal.db" : "plain.db");
    options.write_ahead_log = c.wal;
    DataDb db(data, options);
    auto lease = db.lease();
    ASSERT_TRUE(lease) << lease.error();
    auto stmt = (*lease)->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(stmt && stmt->step().value_or(false));
    EXPECT_EQ(stmt->column_text(0), c.mode);
  }
}

// The stores hold the user's memories and conversations: a database made here and every journal
// SQLite makes beside it are the user's alone, whatever the umask lets through.
TEST_F(DataDbTest, NewDatabasesAndTheirJournalsAreOwnerOnly) {
  const mode_t old_mask = ::umask(0);
  auto mode_of = [](const fs::path& p) -> unsigned {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000;  // 01000: missing
  };
  struct Case {
    bool wal;
    const char* file;
    std::vector<const char*> journals;  // present while the transaction is open
  };
  const Case cases[] = {{true, "wal.db", {"-wal", "-shm"}}, {false, "plain.db", {"-journal"}}};
  for (const auto& c : cases) {
    DataDbOptions options = options_for(c.file);
    options.write_ahead_log = c.wal;
    DataDb db(data, options);
    auto lease = db.lease();
    ASSERT_TRUE(lease) << lease.error();
    ASSERT_TRUE((*lease)->exec("CREATE TABLE t (v TEXT)"));
    ASSERT_TRUE((*lease)->exec("BEGIN; INSERT INTO t VALUES ('x');"));
    EXPECT_EQ(mode_of(data / c.file), 0600u) << c.file;
    for (const char* journal : c.journals) EXPECT_EQ(mode_of(data / (std::string(c.file) + journal)), 0600u) << journal;
    ASSERT_TRUE((*lease)->exec("COMMIT"));
  }
  ::umask(old_mask);
}

TEST_F(DataDbTest, CallersOnOtherThreadsWaitForTheLeaseToEnd) {
  DataDb db(data, options_for("shared.db"));
  std::atomic<bool> released{false};
  std::atomic<bool> seen_released{false};
  std::thread other;
  {
    auto lease = db.lease();
    ASSERT_TRUE(lease && (*lease)->exec("CREATE TABLE t (v INTEGER)"));
    other = std::thread([&] {
      auto second = db.lease();
      // The lease can only be had once the first one has ended.
      seen_released = released.load();
      if (second) (void)(*second)->exec("INSERT INTO t VALUES (2)");
    });
    // The other thread is blocked on the lease while this one writes inside a transaction.
    EXPECT_TRUE((*lease)->exec("BEGIN; INSERT INTO t VALUES (1); COMMIT"));
    released = true;
  }
  other.join();
  EXPECT_TRUE(seen_released);
  auto lease = db.lease();
  ASSERT_TRUE(lease);
  auto stmt = (*lease)->prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(stmt && stmt->step().value_or(false));
  EXPECT_EQ(stmt->column_text(0), "1,2");
}

}  // namespace
}  // namespace quor::core
