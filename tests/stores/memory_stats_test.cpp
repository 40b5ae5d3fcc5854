#include "stores/memory_stats.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "store_fixture.hpp"
#include "stores/memory.hpp"

namespace quor::stores {
namespace {

namespace fs = std::filesystem;

using testing::StoreTest;
using testing::form_of;

class StoresMemoryStats : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(memory_init(memory()).has_value());
  }
  // Adds `n` rows to a table with the time stamp `days_ago` days before now (SQLite's text).
  void add(const std::string& table, int n, int days_ago, const std::string& extra_cols = "",
           const std::string& extra_vals = "") {
    if (n <= 0) return;
    std::string statement = "INSERT INTO " + table + " (timestamp" + extra_cols + ") VALUES ";
    for (int i = 0; i < n; ++i)
      statement += std::string(i ? "," : "") + "(datetime('now', '-" + std::to_string(days_ago) + " days')" +
                   extra_vals + ")";
    sql("memory.db", statement + ";");
  }
  void add_corrections(int n, int days_ago) { add("corrections", n, days_ago, ", original, corrected", ", 'o', 'c'"); }
  static std::string utc_day(int days_ago) {
    return core::sqlite_datetime_utc(std::chrono::system_clock::now() - std::chrono::hours(24 * days_ago)).substr(0, 10);
  }
};

TEST_F(StoresMemoryStats, EmptyStoreAnswersTheEmptyForms) {
  EXPECT_EQ(form_of(memory_get_stats(memory())).value().dump(),
            R"({"categories":{},"interactionCount":0,"lastInteraction":"never","memoryCount":0})");
  EXPECT_EQ(json(memory_get_accuracy(memory()).value()).dump(), "1.0");
  EXPECT_EQ(form_of(memory_get_timeline(memory(), std::nullopt)).value(), json::array());
}

TEST_F(StoresMemoryStats, StatsCountCategoriesAndTakeTheNewestInteraction) {
  for (const char* m : {"a", "b", "c"}) ASSERT_TRUE(memory_save(memory(), "skills", m));
  ASSERT_TRUE(memory_save(memory(), "custom_instructions", "x"));
  sql("memory.db",
      "INSERT INTO interactions (timestamp) VALUES ('2025-03-07 10:00:00'), ('2025-01-01 09:00:00');");
  EXPECT_EQ(form_of(memory_get_stats(memory())).value().dump(),
            R"({"categories":{"custom_instructions":1,"skills":3},"interactionCount":2,)"
            R"("lastInteraction":"2025-01-01 09:00:00","memoryCount":4})");
}

TEST_F(StoresMemoryStats, AccuracyFromCorrectionsAndInteractions) {
  struct Case {
    int interactions, corrections;
    const char* expected;
  };
  int have_i = 0, have_c = 0;
  // Cumulative: each case tops the tables up to its counts.
  for (const Case& c : {Case{0, 4, "1.0"}, Case{10, 4, "0.6"}, Case{10, 15, "0.0"}, Case{30, 15, "0.5"}}) {
    add("interactions", c.interactions - have_i, 0);
    add_corrections(c.corrections - have_c, 0);
    have_i = c.interactions;
    have_c = c.corrections;
    EXPECT_EQ(json(memory_get_accuracy(memory()).value()).dump(), c.expected) << c.interactions << "/" << c.corrections;
  }
}

TEST_F(StoresMemoryStats, TimelineMergesTheThreeCountsByDay) {
  add("interactions", 2, 0);
  add("interactions", 1, 3);
  add("interactions", 4, 30);  // outside the default window
  ASSERT_TRUE(memory_save(memory(), "c", "one"));
  ASSERT_TRUE(memory_save(memory(), "c", "one"));  // already stored: still a learning
  ASSERT_TRUE(memory_forget(memory(), "c", "one"));  // forgets are no learnings
  add_corrections(3, 2);

  json expected = json::array({
      {{"corrections", 0}, {"date", utc_day(3)}, {"interactions", 1}, {"learnings", 0}},
      {{"corrections", 3}, {"date", utc_day(2)}, {"interactions", 0}, {"learnings", 0}},
      {{"corrections", 0}, {"date", utc_day(0)}, {"interactions", 2}, {"learnings", 2}},
  });
  EXPECT_EQ(form_of(memory_get_timeline(memory(), std::nullopt)).value(), expected);
  EXPECT_EQ(form_of(memory_get_timeline(memory(), 60)).value().size(), 4u);
  EXPECT_EQ(form_of(memory_get_timeline(memory(), 1)).value().size(), 1u);
  EXPECT_EQ(form_of(memory_get_timeline(memory(), -5)).value(), json::array());
  EXPECT_EQ(form_of(memory_get_timeline(memory(), std::nullopt)).value()[1].dump(),
            R"({"corrections":3,"date":")" + utc_day(2) + R"(","interactions":0,"learnings":0})");
}

TEST_F(StoresMemoryStats, TimelineQueriesFailWithSqliteMessageAlone) {
  sql("memory.db", "DROP TABLE corrections;");
  EXPECT_EQ(memory_get_timeline(memory(), std::nullopt).error(), "no such table: corrections");
  // The counts never fail their command.
  EXPECT_EQ(json(memory_get_accuracy(memory()).value()).dump(), "1.0");
  sql("memory.db", "DROP TABLE interactions;");
  EXPECT_EQ(form_of(memory_get_stats(memory())).value()["lastInteraction"], "never");
}

}  // namespace
}  // namespace quor::stores
