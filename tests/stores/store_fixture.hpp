#pragma once
// Helpers shared by the store tests: a private HOME with ~/.quor, a UTC time builder and direct SQL.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/home.hpp"
#include "core/sqlite.hpp"
#include "core/time.hpp"
#include "support/fake_clock.hpp"
#include "support/testkit.hpp"

namespace quor::stores::testing {

namespace fs = std::filesystem;

// A UTC wall-clock time as a time point.
inline core::SystemTime at_utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(quor()); }
  void TearDown() override { core::set_no_home_for_tests(false); }

  fs::path quor() const { return home_.path() / ".quor"; }

  // A connection of the test's own, to seed and inspect what the store wrote.
  core::Database open(const std::string& file) {
    auto db = core::Database::open((quor() / file).string());
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message);
    return std::move(*db);
  }

  void sql(const std::string& file, const std::string& statement) {
    auto db = open(file);
    auto r = db.exec(statement);
    ASSERT_TRUE(r.has_value()) << r.error().message << " in " << statement;
  }

  std::int64_t count(const std::string& file, const std::string& query) {
    auto db = open(file);
    auto st = db.prepare(query);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
    auto row = st->step();
    EXPECT_TRUE(row.has_value() && *row);
    return st->column_int64(0);
  }

  testkit::TempHome home_;
};

}  // namespace quor::stores::testing
