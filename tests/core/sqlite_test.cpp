#include "core/sqlite.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "support/testkit.hpp"

namespace quor::core {
namespace {

using namespace std::chrono_literals;

class SqliteTest : public ::testing::Test {
 protected:
  Database open_db(Database::Options options = {}) {
    auto db = Database::open(path, options);
    EXPECT_TRUE(db) << db.error().message;
    return std::move(*db);
  }
  testkit::TempHome home;
  testkit::TempDir dir;
  std::string path = (dir.path() / "test.db").string();
};

TEST_F(SqliteTest, ForeignKeysAreEnforcedOnEveryConnection) {
  Database db = open_db();
  ASSERT_TRUE(db.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                      "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL REFERENCES parent(id));"));
  auto orphan = db.run("INSERT INTO child (parent_id) VALUES (?)", {std::int64_t{42}});
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message, "FOREIGN KEY constraint failed");
  EXPECT_EQ(orphan.error().code, SQLITE_CONSTRAINT_FOREIGNKEY);  // extended, not plain SQLITE_CONSTRAINT

  ASSERT_TRUE(db.run("INSERT INTO parent (id) VALUES (?)", {std::int64_t{42}}));
  EXPECT_TRUE(db.run("INSERT INTO child (parent_id) VALUES (?)", {std::int64_t{42}}));

  // A second, separate connection gets the same pragmas.
  Database other = open_db();
  auto again = other.run("INSERT INTO child (parent_id) VALUES (7)");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "FOREIGN KEY constraint failed");
}

TEST_F(SqliteTest, SynchronousIsFull) {
  Database db = open_db();
  auto stmt = db.prepare("PRAGMA synchronous");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value_or(false));
  EXPECT_EQ(stmt->column_int64(0), 2);
  auto fk = db.prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(fk);
  ASSERT_TRUE(fk->step().value_or(false));
  EXPECT_EQ(fk->column_int64(0), 1);
}

TEST_F(SqliteTest, TypedReadsNullsAndRebinding) {
  Database db = open_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT)"));
  const std::string with_nul("a\0b", 3);
  ASSERT_TRUE(db.run("INSERT INTO t VALUES (?, ?, ?, ?)",
                     {std::int64_t{-9007199254740993}, 0.25, with_nul, std::monostate{}}));
  EXPECT_EQ(db.last_insert_rowid(), 1);
  EXPECT_EQ(db.changes(), 1);

  auto stmt = db.prepare("SELECT i, r, s, n FROM t WHERE i = ?");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind(1, std::int64_t{-9007199254740993}));
  auto row = stmt->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(stmt->column_count(), 4);
  EXPECT_EQ(stmt->column_int64(0), -9007199254740993);
  EXPECT_DOUBLE_EQ(stmt->column_double(1), 0.25);
  EXPECT_EQ(stmt->column_text(2), with_nul);  // length-exact, not cut at the NUL
  EXPECT_TRUE(stmt->column_is_null(3));
  EXPECT_EQ(stmt->column_text(3), "");
  EXPECT_EQ(stmt->column_optional_text(3), std::nullopt);
  EXPECT_EQ(stmt->column_optional_int64(0), std::optional<std::int64_t>(-9007199254740993));
  EXPECT_EQ(stmt->column_optional_text(2), std::optional<std::string>(with_nul));
  EXPECT_FALSE(stmt->step().value());

  ASSERT_TRUE(stmt->reset());
  ASSERT_TRUE(stmt->bind_all({std::int64_t{5}}));
  EXPECT_FALSE(stmt->step().value());
}

// The checked reads take a value only of their own storage class; anything else is refused with
// the class found and the column's index and name, never converted.
TEST_F(SqliteTest, CheckedReadsRefuseOtherStorageClasses) {
  Database db = open_db();
  // No declared types, so each value keeps the storage class it was bound with.
  ASSERT_TRUE(db.exec("CREATE TABLE t (v)"));
  ASSERT_TRUE(db.run("INSERT INTO t VALUES (?), (?), (?), (?), (X'00ff')",
                     {std::int64_t{7}, 1.5, std::string("seven"), std::monostate{}}));
  auto stmt = db.prepare("SELECT v AS value FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt);

  struct Expect {
    const char* stored;
    bool text, optional_text, int64, optional_int64, real;
  };
  const Expect rows[] = {
      {"Integer", false, false, true, true, false},
      {"Real", false, false, false, false, true},
      {"Text", true, true, false, false, false},
      {"Null", false, true, false, true, false},
      {"Blob", false, false, false, false, false},
  };
  for (const auto& e : rows) {
    SCOPED_TRACE(e.stored);
    auto row = stmt->step();
    ASSERT_TRUE(row && *row);
    const std::string refusal = std::string("Invalid column type ") + e.stored + " at index: 0, name: value";
    auto check = [&](const auto& result, bool ok) {
      EXPECT_EQ(bool(result), ok);
      if (!result) {
        EXPECT_EQ(result.error().code, SQLITE_MISMATCH);
        EXPECT_EQ(result.error().message, refusal);
      }
    };
    check(stmt->read_text(0), e.text);
    check(stmt->read_optional_text(0), e.optional_text);
    check(stmt->read_int64(0), e.int64);
    check(stmt->read_optional_int64(0), e.optional_int64);
    check(stmt->read_double(0), e.real);
  }
  EXPECT_FALSE(stmt->step().value());

  // The values themselves come through exactly.
  auto again = db.prepare("SELECT v FROM t ORDER BY rowid");
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->step().value());
  EXPECT_EQ(again->read_int64(0).value(), 7);
  EXPECT_EQ(again->read_optional_int64(0).value(), std::optional<std::int64_t>(7));
  ASSERT_TRUE(again->step().value());
  EXPECT_DOUBLE_EQ(again->read_double(0).value(), 1.5);
  ASSERT_TRUE(again->step().value());
  EXPECT_EQ(again->read_text(0).value(), "seven");
  EXPECT_EQ(again->read_optional_text(0).value(), std::optional<std::string>("seven"));
  ASSERT_TRUE(again->step().value());
  EXPECT_EQ(again->read_optional_text(0).value(), std::nullopt);
  EXPECT_EQ(again->read_optional_int64(0).value(), std::nullopt);
}

TEST_F(SqliteTest, ErrorsComeBackAsValues) {
  Database db = open_db();
  auto bad = db.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, SQLITE_ERROR);
  EXPECT_NE(bad.error().message.find("syntax error"), std::string::npos) << bad.error().message;

  auto missing = db.exec("INSERT INTO nowhere VALUES (1)");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no such table: nowhere");

  auto count = db.run("SELECT ?, ?", {std::int64_t{1}});
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().code, SQLITE_RANGE);

  // A second statement would be dropped silently by prepare; it is refused instead.
  EXPECT_FALSE(db.prepare("SELECT 1; SELECT 2"));
  EXPECT_TRUE(db.prepare("SELECT 1;  \n"));
  EXPECT_FALSE(db.prepare("   "));

  ASSERT_TRUE(db.exec("CREATE TABLE u (k TEXT UNIQUE)"));
  ASSERT_TRUE(db.run("INSERT INTO u VALUES ('x')"));
  auto dup = db.run("INSERT INTO u VALUES ('x')");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: u.k");

  auto nowhere = Database::open((dir.path() / "no" / "such" / "x.db").string());
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().code, SQLITE_CANTOPEN);

  Database::Options read_only;
  read_only.flags = SQLITE_OPEN_READONLY;
  auto ro = Database::open((dir.path() / "absent.db").string(), read_only);
  EXPECT_FALSE(ro);
}

TEST_F(SqliteTest, BusyTimeOutWaitsThenFails) {
  Database writer = open_db();
  ASSERT_TRUE(writer.exec("CREATE TABLE t (x INTEGER)"));
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));

  Database::Options options;
  options.busy_timeout = 200ms;
  Database other = open_db(options);
  auto start = std::chrono::steady_clock::now();
  auto blocked = other.run("INSERT INTO t VALUES (2)");
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code & 0xff, SQLITE_BUSY);
  EXPECT_EQ(blocked.error().message, "database is locked");
  EXPECT_GE(waited, 150ms);
  // The writer never lets go, so failing at all shows the wait is bounded; the margin is for a busy machine.
  EXPECT_LT(waited, 60s);

  ASSERT_TRUE(writer.exec("COMMIT"));
  EXPECT_TRUE(other.run("INSERT INTO t VALUES (2)"));
}

// SQLite's own open of its files never waits: a FIFO in a database's place (which an open for
// reading would wait on until a writer comes) is refused at once, and a regular-file-only open
// takes nothing but a regular file, whatever the caller checked before.
TEST_F(SqliteTest, OpensNeverWaitOnAFifoAndRegularOnlyTakesOnlyARegularFile) {
  {
    Database made = open_db();
    ASSERT_TRUE(made.exec("CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('kept')"));
  }
  struct Case {
    const char* what;
    std::function<std::string()> make;  // answers the path to open
    bool regular_only;
    std::string failure;  // empty: opens and reads
  };
  const std::string fifo = (dir.path() / "fifo.db").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir.path() / "folder.db").string();
  std::filesystem::create_directories(folder);
  const Case cases[] = {
      {"a FIFO", [&] { return fifo; }, false, "not a regular file"},
      {"a FIFO, regular only", [&] { return fifo; }, true, "not a regular file"},
      {"a folder, regular only", [&] { return folder; }, true, "not a regular file"},
      {"a device, regular only", [] { return std::string("/dev/null"); }, true, "not a regular file"},
      {"a missing file, regular only", [&] { return (dir.path() / "absent.db").string(); }, true,
       "unable to open database file"},
      {"a database, regular only", [&] { return path; }, true, ""},
      {"a database", [&] { return path; }, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Database::Options options;
    options.flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    options.regular_file_only = c.regular_only;
    const std::string target = c.make();
    auto opening = std::async(std::launch::async, [&] { return Database::open(target, options); });
    if (opening.wait_for(60s) != std::future_status::ready) {
      // Let the waiting open go, so that the test ends and fails.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      ADD_FAILURE() << "the open waited on " << target;
      if (writer >= 0) ::close(writer);
    }
    auto db = opening.get();
    if (c.failure.empty()) {
      ASSERT_TRUE(db) << db.error().message;
      auto stmt = db->prepare("SELECT x FROM t");
      ASSERT_TRUE(stmt);
      auto row = stmt->step();
      ASSERT_TRUE(row && *row);
      EXPECT_EQ(stmt->read_optional_text(0).value(), "kept");
      continue;
    }
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().code & 0xff, SQLITE_CANTOPEN);
    EXPECT_EQ(db.error().message, c.failure);
  }
}

// The write-ahead log and its index are opened through the same path: a regular-file-only reader
// still sees rows that are only in the log.
TEST_F(SqliteTest, ARegularOnlyReaderReadsAWriteAheadLog) {
  Database writer = open_db();
  ASSERT_TRUE(writer.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (x TEXT);"
                          "INSERT INTO t VALUES ('in the log')"));
  ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
  Database::Options options;
  options.flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  options.regular_file_only = true;
  auto reader = Database::open(path, options);
  ASSERT_TRUE(reader) << reader.error().message;
  auto stmt = reader->prepare("SELECT x FROM t");
  ASSERT_TRUE(stmt) << stmt.error().message;
  auto row = stmt->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(stmt->read_optional_text(0).value(), "in the log");
}

}  // namespace
}  // namespace quor::core
