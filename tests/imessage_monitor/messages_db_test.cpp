// Reading the Messages database fixture: the start position and the new incoming messages.
#include <gtest/gtest.h>

#include <filesystem>

#include "chat_db_fixture.hpp"
#include "imessage_monitor/messages_db.hpp"
#include "testkit.hpp"

namespace quor::imessage_monitor {
namespace {

namespace fs = std::filesystem;
using testing::ChatDb;
using testing::kNanos;

class MessagesDb : public ::testing::Test {
 protected:
  testkit::TempHome home_;
  ChatDb chat_{home_.path()};
};

TEST_F(MessagesDb, TheStartPositionIsTheNewestRowOrZero) {
  chat_.create();
  EXPECT_EQ(get_max_rowid(home_.path()).value(), 0);
  chat_.add("one");
  chat_.add("two", 2, true);
  EXPECT_EQ(get_max_rowid(home_.path()).value(), 2);
}

TEST_F(MessagesDb, AMissingOrBrokenDatabaseAnswersItsError) {
  EXPECT_EQ(get_max_rowid(home_.path()).error(), "Messages database not found");
  EXPECT_EQ(get_new_messages(home_.path(), 0).error(), "Messages database not found");
  fs::create_directories(chat_.path().parent_path());
  testkit::write_file(chat_.path(), "this is not a database, just text long enough to be a header........");
  EXPECT_EQ(get_max_rowid(home_.path()).error(), "Cannot open Messages DB: file is not a database");
  EXPECT_EQ(get_new_messages(home_.path(), 0).error(), "DB error: file is not a database");
  EXPECT_EQ(get_max_rowid(fs::path()).error(), "No home dir");
  // A link loop is named, not read as a database that is not there.
  fs::remove(chat_.path());
  fs::create_symlink(chat_.path(), chat_.path());
  EXPECT_EQ(get_max_rowid(home_.path()).error(), chat_.path().string() + " is a link loop");
  EXPECT_EQ(get_new_messages(home_.path(), 0).error(), chat_.path().string() + " is a link loop");
}

TEST_F(MessagesDb, OnlyIncomingTextMessagesAreReadTenAtATimeOldestFirst) {
  chat_.create();
  chat_.add("before");  // 1
  for (int i = 1; i <= 12; ++i) {
    chat_.add("incoming " + std::to_string(i), i % 2 ? 1 : 2);
    if (i == 3) chat_.add("sent by me", 1, true);
    if (i == 5) chat_.add(std::string(""));
    if (i == 7) chat_.add(std::nullopt);
  }
  auto first = get_new_messages(home_.path(), 1);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 10u);
  for (std::size_t i = 0; i < first->size(); ++i) {
    EXPECT_EQ((*first)[i].text, "incoming " + std::to_string(i + 1));
    if (i > 0) {
      EXPECT_GT((*first)[i].rowid, (*first)[i - 1].rowid);
    }
  }
  EXPECT_EQ((*first)[0].sender, "+15550100123");
  EXPECT_EQ((*first)[1].sender, "mom@icloud.com");
  auto rest = get_new_messages(home_.path(), first->back().rowid);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 2u);
  EXPECT_EQ((*rest)[0].text, "incoming 11");
  EXPECT_EQ((*rest)[1].text, "incoming 12");
  EXPECT_TRUE(get_new_messages(home_.path(), rest->back().rowid)->empty());
}

TEST_F(MessagesDb, DatesAndSendersTakeTheirStandIns) {
  chat_.create();
  chat_.add("no handle", 0);
  chat_.add("no date", 1, false, std::nullopt);
  chat_.add("a known time", 1, false, 700000000 * kNanos + 999999999);
  chat_.exec("INSERT INTO message (text, handle_id, date, is_from_me) VALUES ('text date', 1, 'soon', 0)");
  auto messages = get_new_messages(home_.path(), 0);
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 4u);
  EXPECT_EQ((*messages)[0].sender, "unknown");
  EXPECT_EQ((*messages)[1].date, "2001-01-01 00:00");
  EXPECT_EQ((*messages)[2].date, "2023-03-08 20:26");  // 700000000 s after 2001-01-01
  EXPECT_EQ((*messages)[3].date, "2001-01-01 00:00");
}

TEST(ImessageDates, NanosecondsSinceTwoThousandOneFormatInUtc) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "2001-01-01 00:00"},
      {59 * kNanos, "2001-01-01 00:00"},
      {60 * kNanos, "2001-01-01 00:01"},
      {-1, "2001-01-01 00:00"},  // truncated toward zero
      {-kNanos, "2000-12-31 23:59"},
      {700000000 * kNanos, "2023-03-08 20:26"},
  };
  for (const auto& [nanos, text] : cases) EXPECT_EQ(format_apple_date(nanos), text) << nanos;
}

TEST_F(MessagesDb, ReadingNeverWritesTheDatabase) {
  chat_.create();
  chat_.add("hello");
  const auto before = fs::last_write_time(chat_.path());
  const auto size = fs::file_size(chat_.path());
  ASSERT_TRUE(get_max_rowid(home_.path()));
  ASSERT_TRUE(get_new_messages(home_.path(), 0));
  EXPECT_EQ(fs::last_write_time(chat_.path()), before);
  EXPECT_EQ(fs::file_size(chat_.path()), size);
  for (const auto& e : fs::directory_iterator(chat_.path().parent_path()))
    EXPECT_EQ(e.path().filename(), "chat.db") << "left behind: " << e.path();
}

}  // namespace
}  // namespace quor::imessage_monitor
