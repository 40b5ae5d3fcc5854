#include "stores/conversations.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "stores/timestamps.hpp"

namespace quor::stores {
namespace {

namespace fs = std::filesystem;

using testing::at_utc;
using testkit::FakeClock;
using testing::StoreTest;
using testing::form_of;
using namespace std::chrono_literals;

class StoresConversations : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(conversations_init(conversations()).value(), "Conversations database initialized");
  }
  FakeClock clock_{at_utc(2025, 3, 7, 14, 5, 9)};
};

// The list is written as text for its length; its rows are the summary's declared form all the
// same, so the page's type of them holds.
TEST_F(StoresConversations, TheListsRowsAreTheSummarysForm) {
  ASSERT_TRUE(conversations_save(conversations(), "c1", "Quote \" and \u00e9", "[]", "2025-03-01T10:00:00Z", clock_));
  const json list = conversations_list(conversations()).value().tree();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], json(core::write_record(ConversationSummary{"2025-03-01T10:00:00Z", "c1", "Quote \" and \u00e9",
                                                                  "2025-03-07T14:05:09+00:00"})));
}

TEST_F(StoresConversations, SaveGetListAndDelete) {
  EXPECT_EQ(conversations_list(conversations()).value().tree(), json::array());
  ASSERT_EQ(conversations_save(conversations(), "c1", "First", R"([{"role":"user"}])", "2025-03-01T10:00:00Z", clock_).value(), "saved");
  clock_.set(clock_.now() + 1s);
  ASSERT_EQ(conversations_save(conversations(), "c2", "Second", "not json {", "2025-03-02T10:00:00Z", clock_).value(), "saved");

  EXPECT_EQ(conversations_list(conversations()).value().tree().dump(),
            R"([{"createdAt":"2025-03-02T10:00:00Z","id":"c2","title":"Second","updatedAt":"2025-03-07T14:05:10+00:00"},)"
            R"({"createdAt":"2025-03-01T10:00:00Z","id":"c1","title":"First","updatedAt":"2025-03-07T14:05:09+00:00"}])");
  EXPECT_EQ(form_of(conversations_get(conversations(), "c2")).value().dump(),
            R"({"createdAt":"2025-03-02T10:00:00Z","id":"c2","messages":"not json {","title":"Second",)"
            R"("updatedAt":"2025-03-07T14:05:10+00:00"})");

  EXPECT_EQ(conversations_delete(conversations(), "c2").value(), "deleted");
  EXPECT_EQ(conversations_delete(conversations(), "c2").value(), "not_found");
  EXPECT_EQ(conversations_get(conversations(), "c2").error(), "Conversation not found: Query returned no rows");
  EXPECT_EQ(conversations_list(conversations()).value().tree().size(), 1u);
}

TEST_F(StoresConversations, SavingAnExistingIdReplacesItAndMovesItToTheTop) {
  ASSERT_TRUE(conversations_save(conversations(), "old", "Old", "[]", "2025-01-01T00:00:00Z", clock_));
  clock_.set(clock_.now() + 250ms);
  ASSERT_TRUE(conversations_save(conversations(), "new", "New", "[]", "2025-02-01T00:00:00Z", clock_));
  clock_.set(clock_.now() + 1500us);
  ASSERT_TRUE(conversations_save(conversations(), "old", "Renamed", "[1]", "2025-01-15T00:00:00Z", clock_));

  auto list = conversations_list(conversations()).value().tree();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "old");
  EXPECT_EQ(list[0]["updatedAt"], "2025-03-07T14:05:09.251500+00:00");
  EXPECT_EQ(list[1]["updatedAt"], "2025-03-07T14:05:09.250+00:00");
  auto got = form_of(conversations_get(conversations(), "old")).value();
  EXPECT_EQ(got["title"], "Renamed");
  EXPECT_EQ(got["messages"], "[1]");
  EXPECT_EQ(got["createdAt"], "2025-01-15T00:00:00Z");
}

// The list's own text, byte for byte: escapes and non-ASCII titles as the JSON library writes
// them, and conversations saved at the same instant in the order they were saved (a save again
// moves one behind the others of its instant). Each answer is built in the buffer the one before
// it left, so a shorter list after a longer one must carry nothing of it.
TEST_F(StoresConversations, ListTextIsExactAcrossCalls) {
  const std::string tail(70000, 'x');  // makes the first answers long enough for their buffer to be kept
  ASSERT_TRUE(conversations_save(conversations(), "a", "Quote \" and \\ and \n\t\x01", "[]", "c1", clock_));
  ASSERT_TRUE(conversations_save(conversations(), "b", "Caf\xC3\xA9 \xF0\x9F\x98\x80", "[]", "c2", clock_));
  ASSERT_TRUE(conversations_save(conversations(), "c", tail, "[]", "c3", clock_));
  ASSERT_TRUE(conversations_save(conversations(), "a", "Quote \" and \\ and \n\t\x01", "[]", "c1", clock_));
  const std::string at = R"(","updatedAt":"2025-03-07T14:05:09+00:00"})";
  const std::string b = R"({"createdAt":"c2","id":"b","title":")" + std::string("Caf\xC3\xA9 \xF0\x9F\x98\x80") + at;
  const std::string a = R"({"createdAt":"c1","id":"a","title":"Quote \" and \\ and \n\t\u0001)" + at;
  const std::string c = R"({"createdAt":"c3","id":"c","title":")" + tail + at;
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(conversations_list(conversations()).value().dump(), "[" + b + "," + c + "," + a + "]") << round;
  ASSERT_EQ(conversations_delete(conversations(), "c").value(), "deleted");
  EXPECT_EQ(conversations_list(conversations()).value().dump(), "[" + b + "," + a + "]");
  ASSERT_EQ(conversations_delete(conversations(), "a").value(), "deleted");
  ASSERT_EQ(conversations_delete(conversations(), "b").value(), "deleted");
  EXPECT_EQ(conversations_list(conversations()).value().dump(), "[]");
}

// A file made before the list's index gets it at the next start and keeps its rows; the list
// then reads the index alone, in its order.
TEST_F(StoresConversations, AnOlderFileGetsTheListIndex) {
  fs::remove(quor() / "conversations.db");
  sql("conversations.db",
      "CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL, messages TEXT NOT NULL DEFAULT '[]', "
      "created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
      "INSERT INTO conversations VALUES ('old', 'Old', '[]', 'c', '2025-01-01T00:00:00+00:00');");
  ASSERT_EQ(count("conversations.db", "SELECT COUNT(*) FROM sqlite_master WHERE name = 'conversations_listed'"), 0);
  ASSERT_EQ(conversations_init(conversations()).value(), "Conversations database initialized");
  EXPECT_EQ(count("conversations.db", "SELECT COUNT(*) FROM sqlite_master WHERE name = 'conversations_listed'"), 1);
  EXPECT_EQ(conversations_list(conversations()).value().dump(),
            R"([{"createdAt":"c","id":"old","title":"Old","updatedAt":"2025-01-01T00:00:00+00:00"}])");
  // The plan of the list's query: the covering index, never the table itself.
  auto db = open("conversations.db");
  auto plan = db.prepare(
      "EXPLAIN QUERY PLAN SELECT id, title, created_at, updated_at FROM conversations ORDER BY updated_at DESC, rowid");
  ASSERT_TRUE(plan) << plan.error().message;
  std::string steps;
  while (plan->step().value_or(false)) steps += plan->column_text(3) + "\n";
  EXPECT_NE(steps.find("SCAN conversations USING COVERING INDEX conversations_listed"), std::string::npos) << steps;
}

TEST_F(StoresConversations, RowsSurviveReopeningAndASecondInit) {
  ASSERT_TRUE(conversations_save(conversations(), "keep", "Kept", "[]", "2025-01-01T00:00:00Z"));
  EXPECT_EQ(conversations_init(conversations()).value(), "Conversations database initialized");
  EXPECT_EQ(form_of(conversations_get(conversations(), "keep")).value()["title"], "Kept");
  EXPECT_EQ(count("conversations.db", "SELECT COUNT(*) FROM conversations"), 1);
}

TEST_F(StoresConversations, ErrorsCarryTheirStepWord) {
  sql("conversations.db", "DROP TABLE conversations;");
  EXPECT_EQ(conversations_list(conversations()).error(), "Query error: no such table: conversations");
  EXPECT_EQ(conversations_get(conversations(), "x").error(), "Query error: no such table: conversations");
  EXPECT_EQ(conversations_save(conversations(), "x", "t", "[]", "c").error(), "Save error: no such table: conversations");
  EXPECT_EQ(conversations_delete(conversations(), "x").error(), "Delete error: no such table: conversations");
}

TEST_F(StoresConversations, OpeningFailures) {
  fs::remove(quor() / "conversations.db");
  fs::create_directory(quor() / "conversations.db");
  EXPECT_EQ(conversations_init(conversations()).error(),
            "Conversations DB error: unable to open database file: " + (quor() / "conversations.db").string());
  ConversationStore no_home{fs::path()};
  EXPECT_EQ(conversations_list(no_home).error(), "Cannot determine home directory");
}

TEST(StoresTimestamps, FractionOnlyWhenNonZeroWithTheFewestDigitGroup) {
  const auto base = at_utc(2025, 3, 7, 14, 5, 9);
  struct Case {
    std::chrono::nanoseconds offset;
    const char* text;
  };
  for (const Case& c : {Case{0ns, "2025-03-07T14:05:09+00:00"}, Case{120ms, "2025-03-07T14:05:09.120+00:00"},
                        Case{123456us, "2025-03-07T14:05:09.123456+00:00"}, Case{5us, "2025-03-07T14:05:09.000005+00:00"},
                        Case{123456789ns, "2025-03-07T14:05:09.123456789+00:00"},
                        Case{1ns, "2025-03-07T14:05:09.000000001+00:00"}})
    EXPECT_EQ(rfc3339_text(base + c.offset), c.text);
}

}  // namespace
}  // namespace quor::stores
