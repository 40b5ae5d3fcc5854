#include "stores/memory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>


#include "store_fixture.hpp"
#include "stores/conversations.hpp"
#include "text_pattern.hpp"

namespace quor::stores {
namespace {

namespace fs = std::filesystem;

using testing::StoreTest;
using testing::form_of;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class StoresMemory : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(memory_init(memory()).value(), "Memory database initialized");
  }
  std::int64_t learnings(const std::string& action) {
    return count("memory.db", "SELECT COUNT(*) FROM learnings_log WHERE action = '" + action + "'");
  }
};

TEST_F(StoresMemory, SavingTwiceAnswersAlreadyExistsAndLogsBoth) {
  EXPECT_EQ(memory_save(memory(), "user_preferences", "likes tea").value(), "saved");
  EXPECT_EQ(memory_save(memory(), "user_preferences", "likes tea").value(), "already_exists");
  EXPECT_EQ(count("memory.db", "SELECT COUNT(*) FROM memories"), 1);
  EXPECT_EQ(learnings("save"), 2);
  EXPECT_EQ(memory_read(memory(), std::nullopt).value().tree(), json::parse(R"({"user_preferences":["likes tea"]})"));
}

TEST_F(StoresMemory, ForgetAnswersByWhetherARowWentAndAlwaysLogs) {
  EXPECT_EQ(memory_forget(memory(), "skills_learned", "absent").value(), "not_found");
  EXPECT_EQ(learnings("forget"), 1);
  ASSERT_EQ(memory_save(memory(), "skills_learned", "git").value(), "saved");
  EXPECT_EQ(memory_forget(memory(), "skills_learned", "git").value(), "forgotten");
  EXPECT_EQ(learnings("forget"), 2);
  EXPECT_EQ(memory_read(memory(), std::nullopt).value().tree(), json::object());
}

// A change whose learning cannot be logged is not answered as done, and is not kept either.
TEST_F(StoresMemory, ChangeWhoseLearningCannotBeLoggedFailsAndIsUndone) {
  ASSERT_EQ(memory_save(memory(), "skills_learned", "git").value(), "saved");
  sql("memory.db", "DROP TABLE learnings_log");
  EXPECT_EQ(memory_save(memory(), "skills_learned", "rust").error(), "Save error: no such table: learnings_log");
  EXPECT_EQ(memory_forget(memory(), "skills_learned", "git").error(), "Forget error: no such table: learnings_log");
  EXPECT_EQ(memory_read(memory(), std::nullopt).value().tree(), json::parse(R"({"skills_learned":["git"]})"));
}

TEST_F(StoresMemory, CaseAndSurroundingBlanksMakeDifferentMemories) {
  for (const char* content : {"Tea", "tea", " tea", "tea "}) EXPECT_EQ(memory_save(memory(), "c", content).value(), "saved");
  EXPECT_EQ(memory_save(memory(), "C", "tea").value(), "saved");
  EXPECT_EQ(count("memory.db", "SELECT COUNT(*) FROM memories"), 5);
  EXPECT_EQ(memory_forget(memory(), "c", "TEA").value(), "not_found");
}

TEST_F(StoresMemory, ReadGroupsByCategoryNewestFirst) {
  sql("memory.db",
      "INSERT INTO memories (category, content, created_at) VALUES "
      "('b', 'b-old', '2025-01-01 10:00:00'), ('a', 'a-new', '2025-02-01 10:00:00'),"
      "('b', 'b-new', '2025-03-01 10:00:00'), ('a', 'a-old', '2024-12-01 10:00:00');");
  EXPECT_EQ(memory_read(memory(), std::nullopt).value().tree().dump(), R"({"a":["a-new","a-old"],"b":["b-new","b-old"]})");
  EXPECT_EQ(memory_read(memory(), std::string("b")).value().tree().dump(), R"({"b":["b-new","b-old"]})");
  EXPECT_EQ(memory_read(memory(), std::string("nothing here")).value().tree(), json::object());
}

// Saves within one second share their time stamp: the later save still reads first, whichever
// side of a second's turn the saves fall on.
TEST_F(StoresMemory, SavesOfTheSameSecondReadNewestFirst) {
  sql("memory.db",
      "INSERT INTO memories (category, content, created_at) VALUES "
      "('a', 'first', '2025-01-01 10:00:00'), ('a', 'second', '2025-01-01 10:00:00'),"
      "('a', 'third', '2025-01-01 10:00:00');");
  EXPECT_EQ(memory_read(memory(), std::nullopt).value().tree().dump(), R"({"a":["third","second","first"]})");
  EXPECT_EQ(memory_read(memory(), std::string("a")).value().tree().dump(), R"({"a":["third","second","first"]})");
}

TEST_F(StoresMemory, LearningsHonourTheLimit) {
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(memory_save(memory(), "c", "m" + std::to_string(i)).has_value());
  ASSERT_EQ(memory_forget(memory(), "c", "m0").value(), "forgotten");

  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t size;
  };
  for (const Case& c : {Case{0, 0}, Case{-1, 26}, Case{-100, 26}, Case{std::nullopt, 20}, Case{3, 3}, Case{1000, 26}}) {
    auto rows = form_of(memory_get_learnings(memory(), c.limit));
    ASSERT_TRUE(rows.has_value()) << rows.error();
    EXPECT_TRUE(rows->is_array());
    EXPECT_EQ(rows->size(), c.size) << "limit " << (c.limit ? std::to_string(*c.limit) : "absent");
  }

  auto newest = form_of(memory_get_learnings(memory(), 2)).value();
  EXPECT_EQ(newest[0]["type"], "forget");
  EXPECT_EQ(newest[0]["content"], "m0");
  EXPECT_EQ(newest[1]["type"], "save");
  EXPECT_EQ(newest[1]["content"], "m24");
  // Keys in ascending order, the time stamp in SQLite's UTC text.
  const std::string dumped = newest[0].dump();
  EXPECT_TRUE(testkit::matches_pattern(
      dumped, R"(\{"category":"c","content":"m0","timestamp":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d","type":"forget"\})"))
      << dumped;
}

TEST_F(StoresMemory, RowsThatAreNoTextAreLeftOut) {
  // Written by another program: bytes that are not UTF-8 cannot be answered as JSON text.
  sql("memory.db", "INSERT INTO memories (category, content) VALUES ('c', CAST(X'FF41' AS TEXT)), ('c', 'ok');"
                   "INSERT INTO learnings_log (action, category, content) VALUES ('save', 'c', CAST(X'FF' AS TEXT));");
  EXPECT_EQ(memory_read(memory(), std::nullopt).value().tree().dump(), R"({"c":["ok"]})");
  EXPECT_EQ(form_of(memory_get_learnings(memory(), std::nullopt)).value(), json::array());
}

TEST_F(StoresMemory, SecondInitKeepsEverything) {
  ASSERT_EQ(memory_save(memory(), "c", "kept").value(), "saved");
  EXPECT_EQ(memory_init(memory()).value(), "Memory database initialized");
  EXPECT_EQ(memory_read(memory(), std::nullopt).value().tree().dump(), R"({"c":["kept"]})");
  EXPECT_EQ(learnings("save"), 1);
}

TEST_F(StoresMemory, TablesAreCreatedAsDeclared) {
  auto db = open("memory.db");
  auto st = db.prepare("SELECT sql FROM sqlite_master WHERE name = 'memories'");
  ASSERT_TRUE(st && st->step().value());
  EXPECT_EQ(st->column_text(0),
            "CREATE TABLE memories (id INTEGER PRIMARY KEY AUTOINCREMENT, category TEXT NOT NULL, content TEXT NOT "
            "NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')), UNIQUE(category, content))");
  for (const char* table : {"interactions", "learnings_log", "corrections"})
    EXPECT_EQ(count("memory.db", std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + table + "'"), 1);
}

// ---- legacy memory.json ----

class StoresMemoryImport : public StoreTest {
 protected:
  fs::path legacy() const { return quor() / "memory.json"; }
  fs::path migrated() const { return quor() / "memory.json.migrated"; }
  // Runs memory_init and answers what it printed.
  std::string init_printing() {
    ::testing::internal::CaptureStdout();
    auto r = memory_init(memory());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.value_or(r.error()), "Memory database initialized");
    return out;
  }
};

TEST_F(StoresMemoryImport, ImportsStringsOfArraysOnlyThenMovesTheFileAside) {
  testkit::write_file(legacy(), R"({"b":"s","a":["x",1,"x"],"c":[true,"y",null,["z"]]})");
  EXPECT_EQ(init_printing(), "[Quor] Migrated memory.json to SQLite\n");
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_TRUE(fs::exists(migrated()));
  EXPECT_EQ(memory_read(memory(), std::nullopt).value().tree().dump(), R"({"a":["x"],"c":["y"]})");
  EXPECT_EQ(count("memory.db", "SELECT COUNT(*) FROM learnings_log"), 0);
  // Once only: the next start finds nothing to import.
  EXPECT_EQ(init_printing(), "");
}

TEST_F(StoresMemoryImport, BadJsonOrANonObjectIsMovedAsideAndImportsNothing) {
  for (const char* text : {"{not json", "[\"a\",\"b\"]", ""}) {
    testkit::write_file(legacy(), text);
    testkit::write_file(migrated(), "older copy");
    EXPECT_EQ(init_printing(), "[Quor] Migrated memory.json to SQLite\n") << text;
    EXPECT_FALSE(fs::exists(legacy())) << text;
    // The backup of an earlier import is kept; this one goes beside it under a stamped name.
    EXPECT_EQ(testkit::read_file(migrated()), "older copy");
    int stamped = 0;
    for (const auto& e : fs::directory_iterator(quor())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("memory.json.migrated-", 0) == 0 && testkit::read_file(e.path()) == text) ++stamped;
    }
    EXPECT_EQ(stamped, 1) << text;
    EXPECT_EQ(memory_read(memory(), std::nullopt).value().tree(), json::object());
  }
}

TEST_F(StoresMemoryImport, UnreadableFileStaysForTheNextStart) {
  fs::create_directory(legacy());
  EXPECT_EQ(init_printing(), "");
  EXPECT_TRUE(fs::is_directory(legacy()));
  EXPECT_FALSE(fs::exists(migrated()));

  fs::remove(legacy());
  testkit::write_file(legacy(), "{\"a\":[\"\xff\xfe\"]}");  // not UTF-8
  EXPECT_EQ(init_printing(), "");
  EXPECT_TRUE(fs::exists(legacy()));
  EXPECT_EQ(memory_read(memory(), std::nullopt).value().tree(), json::object());
}

// ---- opening ----

class StoresMemoryOpen : public StoreTest {};

TEST_F(StoresMemoryOpen, NoHomeDirectory) {
  MemoryStore no_home{fs::path()};
  EXPECT_EQ(memory_init(no_home).error(), "Cannot determine home directory");
  EXPECT_EQ(memory_save(no_home, "a", "b").error(), "Cannot determine home directory");
  EXPECT_EQ(memory_read(no_home, std::nullopt).error(), "Cannot determine home directory");
}

TEST_F(StoresMemoryOpen, ADirectoryAtTheDatabasePathFailsWithThePathNamed) {
  fs::create_directory(quor() / "memory.db");
  const std::string path = (quor() / "memory.db").string();
  EXPECT_EQ(memory_init(memory()).error(), "DB error: unable to open database file: " + path);
  EXPECT_EQ(memory_save(memory(), "a", "b").error(), "DB error: unable to open database file: " + path);
  // The other store is not affected.
  EXPECT_EQ(conversations_init(conversations()).value(), "Conversations database initialized");
}

TEST_F(StoresMemoryOpen, MissingDataDirectoryIsCreatedPrivate) {
  fs::remove_all(quor());
  EXPECT_EQ(memory_init(memory()).value(), "Memory database initialized");
  struct stat st {};
  ASSERT_EQ(::stat(quor().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_regular_file(quor() / "memory.db"));
}

TEST_F(StoresMemoryOpen, MissingTablesAnswerTheirStepErrors) {
  // Without memory_init the file exists but holds no tables.
  EXPECT_EQ(memory_save(memory(), "a", "b").error(), "Save error: no such table: memories");
  EXPECT_EQ(memory_forget(memory(), "a", "b").error(), "Forget error: no such table: memories");
  EXPECT_EQ(memory_read(memory(), std::nullopt).error(), "no such table: memories");
  EXPECT_EQ(memory_get_learnings(memory(), std::nullopt).error(), "no such table: learnings_log");
}

}  // namespace
}  // namespace quor::stores
