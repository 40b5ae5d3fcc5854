#pragma once
// A Messages database of our own in the test's HOME: the two tables, with the columns the monitor
// reads, in a real SQLite file at ~/Library/Messages/chat.db.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quor::imessage_monitor::testing {

inline constexpr std::int64_t kNanos = 1'000'000'000;

class ChatDb {
 public:
  explicit ChatDb(const std::filesystem::path& home) : path_(home / "Library/Messages/chat.db") {}

  const std::filesystem::path& path() const { return path_; }

  void create() {
    std::filesystem::create_directories(path_.parent_path());
    exec("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL);"
         "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, handle_id INTEGER "
         "DEFAULT 0, date INTEGER, is_from_me INTEGER DEFAULT 0);"
         "INSERT INTO handle (ROWID, id) VALUES (1, '+15550100123'), (2, 'mom@icloud.com');");
  }

  // One message; text and date as given (nullopt is NULL), handle 0 for none.
  void add(std::optional<std::string> text, std::int64_t handle = 1, bool from_me = false,
           std::optional<std::int64_t> date = 700000000 * kNanos) {
    sqlite3* db = open();
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO message (text, handle_id, date, is_from_me) VALUES (?, ?, ?, ?)", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    if (text) sqlite3_bind_text(stmt, 1, text->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, handle);
    if (date) sqlite3_bind_int64(stmt, 3, *date);
    sqlite3_bind_int(stmt, 4, from_me ? 1 : 0);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }

  void exec(const std::string& sql) {
    sqlite3* db = open();
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

 private:
  sqlite3* open() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    // A monitor polling on its own thread may hold a read lock at the moment of a write: wait it
    // out, as the Messages app's own writes do, instead of failing the insert with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    return db;
  }
  std::filesystem::path path_;
};

}  // namespace quor::imessage_monitor::testing
