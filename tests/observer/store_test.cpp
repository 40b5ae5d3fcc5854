// The observation store in a real ~/.quor/memory.db.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <filesystem>

#include "core/home.hpp"
#include "observer/store.hpp"
#include "support/fake_clock.hpp"
#include "testkit.hpp"

namespace quor::observer {
namespace {

namespace fs = std::filesystem;

// A local wall-clock time on Tuesday 2026-03-10.
core::SystemTime local_time(int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class ObservationStore : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.path() / ".quor");
    ASSERT_TRUE(init_observer_tables(store_));
  }
  fs::path db_path() const { return home_.path() / ".quor" / "memory.db"; }
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }
  std::int64_t scalar(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    std::int64_t value = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
  }
  std::string text(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    std::string value;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
  }
  testkit::TempDir home_;
  Store store_{core::data_dir_in(home_.path())};
};

TEST_F(ObservationStore, TablesAreCreatedOnceAndRunningAgainChangesNothing) {
  ASSERT_TRUE(observer_store(store_, "Xcode", std::nullopt, "editing", std::nullopt, std::nullopt));
  const std::string schema = text("SELECT group_concat(sql, ';') FROM sqlite_master WHERE name LIKE '%obs%' OR name = 'app_patterns'");
  ASSERT_TRUE(init_observer_tables(store_));
  EXPECT_EQ(text("SELECT group_concat(sql, ';') FROM sqlite_master WHERE name LIKE '%obs%' OR name = 'app_patterns'"), schema);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM observations"), 1);
  EXPECT_NE(schema.find("\n            resolution INTEGER NOT NULL DEFAULT 480,\n"), std::string::npos) << schema;
  EXPECT_NE(schema.find("UNIQUE(app, hour, day_of_week)"), std::string::npos) << schema;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('idx_obs_ts', 'idx_obs_app')"), 2);
}

TEST_F(ObservationStore, StoringCountsThePatternForTheLocalHourAndWeekday) {
  testkit::FakeClock tuesday(local_time(10, 14, 5));
  ASSERT_EQ(observer_store(store_, "Xcode", std::nullopt, "one", std::nullopt, std::nullopt, tuesday), "stored");
  exec("UPDATE app_patterns SET last_seen = '2000-01-01 00:00:00'");
  tuesday.advance(std::chrono::minutes(30));
  ASSERT_EQ(observer_store(store_, "Xcode", std::nullopt, "two", std::nullopt, std::nullopt, tuesday), "stored");
  testkit::FakeClock sunday(local_time(15, 23, 59));
  ASSERT_EQ(observer_store(store_, "Xcode", std::nullopt, "three", std::nullopt, std::nullopt, sunday), "stored");

  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_patterns"), 2);
  EXPECT_EQ(scalar("SELECT frequency FROM app_patterns WHERE hour = 14 AND day_of_week = 1"), 2);
  EXPECT_NE(text("SELECT last_seen FROM app_patterns WHERE hour = 14"), "2000-01-01 00:00:00");
  EXPECT_EQ(scalar("SELECT frequency FROM app_patterns WHERE hour = 23 AND day_of_week = 6"), 1);

  auto patterns = observer_patterns(store_);
  ASSERT_TRUE(patterns) << patterns.error();
  ASSERT_EQ(patterns->size(), 2u);
  EXPECT_EQ(to_json((*patterns)[0]).dump(), R"({"app":"Xcode","dayOfWeek":1,"frequency":2,"hour":14})");
}

TEST_F(ObservationStore, TheNewestTwoThousandOfTheLastThirtyDaysAreKept) {
  exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
       "INSERT INTO observations (app, summary) SELECT 'App', 'row ' || i FROM n; COMMIT;");
  ASSERT_EQ(scalar("SELECT MIN(id) FROM observations"), 1);
  ASSERT_TRUE(observer_store(store_, "App", std::nullopt, "row 2001", std::nullopt, std::nullopt));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM observations"), 2000);
  EXPECT_EQ(scalar("SELECT MIN(id) FROM observations"), 2);
  EXPECT_EQ(scalar("SELECT MAX(id) FROM observations"), 2001);

  exec("UPDATE observations SET timestamp = datetime('now', '-31 days') WHERE id = 2;"
       "UPDATE observations SET timestamp = datetime('now', '-29 days') WHERE id = 3;");
  ASSERT_TRUE(observer_store(store_, "App", std::nullopt, "row 2002", std::nullopt, std::nullopt));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM observations WHERE id = 2"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM observations WHERE id = 3"), 1);
}

TEST_F(ObservationStore, RecentAnswersTheNewestWithNullsKept) {
  for (int i = 1; i <= 12; ++i)
    ASSERT_TRUE(observer_store(store_, "App" + std::to_string(i), std::nullopt, "s" + std::to_string(i), std::nullopt, std::nullopt));
  ASSERT_TRUE(observer_store(store_, "Safari", std::string(""), "blank url", 960u, std::string("web,docs")));

  auto recent = observer_recent(store_, std::nullopt);
  ASSERT_TRUE(recent) << recent.error();
  ASSERT_EQ(recent->size(), 10u);
  const auto first = to_json((*recent)[0]);
  EXPECT_EQ(first["app"], "Safari");
  EXPECT_EQ(first["url"], "");
  EXPECT_EQ(first["tags"], "web,docs");
  EXPECT_EQ(first["resolution"], 960);
  const auto second = to_json((*recent)[1]);
  EXPECT_EQ(second["app"], "App12");
  EXPECT_TRUE(second["url"].is_null());
  EXPECT_TRUE(second["tags"].is_null());
  EXPECT_EQ(second["resolution"], 480);
  const std::string stamp = second["timestamp"];
  EXPECT_EQ(second.dump(),
            R"({"app":"App12","resolution":480,"summary":"s12","tags":null,"timestamp":")" + stamp + R"(","url":null})");
  EXPECT_EQ(stamp.size(), 19u);  // datetime('now'): 2026-03-10 14:05:00

  EXPECT_EQ(observer_recent(store_, 3u)->size(), 3u);
  EXPECT_TRUE(observer_recent(store_, 0u)->empty());
  EXPECT_EQ(observer_recent(store_, 100u)->size(), 13u);
}

TEST_F(ObservationStore, RowsThatCannotBeReadAreSkipped) {
  ASSERT_TRUE(observer_store(store_, "Good", std::nullopt, "fine", std::nullopt, std::nullopt));
  exec("INSERT INTO observations (app, summary, resolution) VALUES ('Bad', 'x', 'wide');"
       "INSERT INTO observations (app, summary, resolution) VALUES ('Huge', 'x', 5000000000);"
       "INSERT INTO observations (app, summary) VALUES (CAST(X'FF' AS TEXT), 'x');");
  auto recent = observer_recent(store_, std::nullopt);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 1u);
  EXPECT_EQ((*recent)[0].app, "Good");
}

TEST(ObservationStoreFailures, NoHomeAndAnUnopenableDatabaseAnswerTheirErrors) {
  Store no_home{fs::path()};
  EXPECT_EQ(init_observer_tables(no_home).error(), "No home dir");
  EXPECT_EQ(observer_store(no_home, "a", std::nullopt, "b", std::nullopt, std::nullopt).error(), "No home dir");
  EXPECT_EQ(observer_recent(no_home, std::nullopt).error(), "No home dir");
  EXPECT_EQ(observer_patterns(no_home).error(), "No home dir");

  testkit::TempDir home;
  Store store{core::data_dir_in(home.path())};
  fs::create_directories(home.path() / ".quor" / "memory.db");  // a directory where the file belongs
  EXPECT_EQ(init_observer_tables(store).error(), "unable to open database file");
  EXPECT_EQ(observer_store(store, "a", std::nullopt, "b", std::nullopt, std::nullopt).error(),
            "unable to open database file");
}

TEST(ObservationStoreFailures, AMissingTableIsTheSqliteMessage) {
  testkit::TempDir home;
  Store store{core::data_dir_in(home.path())};
  fs::create_directories(home.path() / ".quor");
  EXPECT_EQ(observer_store(store, "a", std::nullopt, "b", std::nullopt, std::nullopt).error(),
            "no such table: observations");
  EXPECT_EQ(observer_recent(store, std::nullopt).error(), "no such table: observations");
}

}  // namespace
}  // namespace quor::observer
