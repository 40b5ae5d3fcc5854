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
using namespace std::chrono_literals;

class StoresConversations : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(conversations_init().value(), "Conversations database initialized");
  }
  FakeClock clock_{at_utc(2025, 3, 7, 14, 5, 9)};
};

TEST_F(StoresConversations, SaveGetListAndDelete) {
  EXPECT_EQ(conversations_list().value().tree(), json::array());
  ASSERT_EQ(conversations_save("c1", "First", R"([{"role":"user"}])", "2025-03-01T10:00:00Z", clock_).value(), "saved");
  clock_.set(clock_.now() + 1s);
  ASSERT_EQ(conversations_save("c2", "Second", "not json {", "2025-03-02T10:00:00Z", clock_).value(), "saved");

  EXPECT_EQ(conversations_list().value().tree().dump(),
            R"([{"createdAt":"2025-03-02T10:00:00Z","id":"c2","title":"Second","updatedAt":"2025-03-07T14:05:10+00:00"},)"
            R"({"createdAt":"2025-03-01T10:00:00Z","id":"c1","title":"First","updatedAt":"2025-03-07T14:05:09+00:00"}])");
  EXPECT_EQ(conversations_get("c2").value().dump(),
            R"({"createdAt":"2025-03-02T10:00:00Z","id":"c2","messages":"not json {","title":"Second",)"
            R"("updatedAt":"2025-03-07T14:05:10+00:00"})");

  EXPECT_EQ(conversations_delete("c2").value(), "deleted");
  EXPECT_EQ(conversations_delete("c2").value(), "not_found");
  EXPECT_EQ(conversations_get("c2").error(), "Conversation not found: Query returned no rows");
  EXPECT_EQ(conversations_list().value().tree().size(), 1u);
}

TEST_F(StoresConversations, SavingAnExistingIdReplacesItAndMovesItToTheTop) {
  ASSERT_TRUE(conversations_save("old", "Old", "[]", "2025-01-01T00:00:00Z", clock_));
  clock_.set(clock_.now() + 250ms);
  ASSERT_TRUE(conversations_save("new", "New", "[]", "2025-02-01T00:00:00Z", clock_));
  clock_.set(clock_.now() + 1500us);
  ASSERT_TRUE(conversations_save("old", "Renamed", "[1]", "2025-01-15T00:00:00Z", clock_));

  auto list = conversations_list().value().tree();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "old");
  EXPECT_EQ(list[0]["updatedAt"], "2025-03-07T14:05:09.251500+00:00");
  EXPECT_EQ(list[1]["updatedAt"], "2025-03-07T14:05:09.250+00:00");
  auto got = conversations_get("old").value();
  EXPECT_EQ(got["title"], "Renamed");
  EXPECT_EQ(got["messages"], "[1]");
  EXPECT_EQ(got["createdAt"], "2025-01-15T00:00:00Z");
}

TEST_F(StoresConversations, RowsSurviveReopeningAndASecondInit) {
  ASSERT_TRUE(conversations_save("keep", "Kept", "[]", "2025-01-01T00:00:00Z"));
  EXPECT_EQ(conversations_init().value(), "Conversations database initialized");
  EXPECT_EQ(conversations_get("keep").value()["title"], "Kept");
  EXPECT_EQ(count("conversations.db", "SELECT COUNT(*) FROM conversations"), 1);
}

TEST_F(StoresConversations, ErrorsCarryTheirStepWord) {
  sql("conversations.db", "DROP TABLE conversations;");
  EXPECT_EQ(conversations_list().error(), "Query error: no such table: conversations");
  EXPECT_EQ(conversations_get("x").error(), "Query error: no such table: conversations");
  EXPECT_EQ(conversations_save("x", "t", "[]", "c").error(), "Save error: no such table: conversations");
  EXPECT_EQ(conversations_delete("x").error(), "Delete error: no such table: conversations");
}

TEST_F(StoresConversations, OpeningFailures) {
  fs::remove(quor() / "conversations.db");
  fs::create_directory(quor() / "conversations.db");
  EXPECT_EQ(conversations_init().error(),
            "Conversations DB error: unable to open database file: " + (quor() / "conversations.db").string());
  core::set_no_home_for_tests(true);
  EXPECT_EQ(conversations_list().error(), "Cannot determine home directory");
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
