#include "scripts/messages_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "testkit.hpp"

namespace quor::scripts {
namespace {

namespace fs = std::filesystem;

TEST(MessagesDbPath, UnderTheHomeOrRelativeWithoutOne) {
  EXPECT_EQ(messages_db_path("/Users/me"), fs::path("/Users/me/Library/Messages/chat.db"));
  EXPECT_EQ(messages_db_path(fs::path()), fs::path("Library/Messages/chat.db"));
}

// Only a regular file is opened: anything else fails at once with the one cause, so no reader
// waits on a FIFO's writer.
TEST(OpenMessagesDb, RefusesWhatIsNotARegularFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    const fs::path path = dir.path() / "chat.db";
    c.make(path);
    auto db = open_messages_db(path);
    ASSERT_FALSE(db) << c.what;
    EXPECT_EQ(db.error().code, SQLITE_CANTOPEN) << c.what;
    EXPECT_EQ(db.error().message, "not a regular file") << c.what;
  }
}

TEST(OpenMessagesDb, ReadsButNeverWrites) {
  testkit::TempDir dir;
  const fs::path path = dir.path() / "chat.db";
  {
    auto made = core::Database::open(path.string());
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->exec("CREATE TABLE message (text TEXT); INSERT INTO message VALUES ('hi')"));
  }
  auto db = open_messages_db(path);
  ASSERT_TRUE(db) << db.error().message;
  auto stmt = db->prepare("SELECT text FROM message");
  ASSERT_TRUE(stmt);
  auto row = stmt->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(stmt->read_optional_text(0).value(), "hi");
  auto write = db->exec("INSERT INTO message VALUES ('no')");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().code & 0xff, SQLITE_READONLY);
}

}  // namespace
}  // namespace quor::scripts
