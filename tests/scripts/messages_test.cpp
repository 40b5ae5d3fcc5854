#include "scripts/messages.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "scripts_fixture.hpp"

namespace quor::scripts {
namespace {

namespace fs = std::filesystem;
using testing::applescript_literals;
using testing::hostile_texts;
using testing::ScriptsTest;
using namespace std::chrono_literals;

constexpr std::int64_t kNs = 1'000'000'000;

class Messages : public ScriptsTest {
 protected:
  fs::path db_path() const { return home_.path() / "Library/Messages/chat.db"; }

  // The four-row fixture: two handles, one message without a handle, one with a NULL text.
  void write_fixture() {
    fs::create_directories(db_path().parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    const char* sql =
        "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, is_from_me INTEGER, date INTEGER,"
        " handle_id INTEGER);"
        "INSERT INTO handle VALUES (1, '+15550100'), (2, 'friend@example.com');"
        "INSERT INTO message VALUES (1, 'oldest', 0, 0, 1);"
        "INSERT INTO message VALUES (2, NULL, 1, 700000000000000000, 2);"
        "INSERT INTO message VALUES (3, 'no handle', 0, 700000060000000000, 0);"
        "INSERT INTO message VALUES (4, 'newest \"q\"', 1, 700000120000000000, 1);";
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_close(db);
  }
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
};

TEST_F(Messages, ReadsNewestRowsOldestFirst) {
  write_fixture();
  auto all = imessage_read(std::nullopt, std::nullopt, home_.path());
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(to_json(*all).dump(),
            "[{\"sender\":\"+15550100\",\"text\":\"oldest\",\"date\":\"2001-01-01 00:00\",\"is_from_me\":false},"
            "{\"sender\":\"friend@example.com\",\"text\":\"\",\"date\":\"2023-03-08 20:26\",\"is_from_me\":true},"
            "{\"sender\":\"me\",\"text\":\"no handle\",\"date\":\"2023-03-08 20:27\",\"is_from_me\":false},"
            "{\"sender\":\"+15550100\",\"text\":\"newest \\\"q\\\"\",\"date\":\"2023-03-08 20:28\","
            "\"is_from_me\":true}]");

  auto last3 = imessage_read(std::nullopt, 3u, home_.path());
  ASSERT_TRUE(last3);
  ASSERT_EQ(last3->size(), 3u);
  EXPECT_EQ(last3->front().text, "");
  EXPECT_EQ(last3->back().text, "newest \"q\"");
  EXPECT_TRUE(imessage_read(std::nullopt, 0u, home_.path())->empty());
}

TEST_F(Messages, FromMatchesHandleSubstringsAsAParameter) {
  write_fixture();
  auto r = imessage_read(std::string("555"), std::nullopt, home_.path());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].text, "oldest");
  EXPECT_EQ((*r)[1].text, "newest \"q\"");
  EXPECT_TRUE(imessage_read(std::string("nobody"), std::nullopt, home_.path())->empty());
  // Quotes and SQL in `from` are only ever a pattern.
  EXPECT_TRUE(imessage_read(std::string("' OR 1=1 --"), std::nullopt, home_.path())->empty());
  EXPECT_EQ(imessage_read(std::string("FRIEND"), std::nullopt, home_.path())->size(), 1u);
}

TEST_F(Messages, RowsWithUnreadableColumnsAreSkipped) {
  write_fixture();
  exec("INSERT INTO message VALUES (5, X'6869', 0, 700000180000000000, 1);"      // bytes as text
       "INSERT INTO message VALUES (6, 'null flag', NULL, 700000240000000000, 1);"  // no is_from_me
       "INSERT INTO message VALUES (7, 'text date', 0, 'soon', 1);");               // date not an integer
  auto r = imessage_read(std::nullopt, 10u, home_.path());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 5u);
  // A text date sorts above every number, so it is the newest row.
  EXPECT_EQ(r->back().text, "text date");
  EXPECT_EQ(r->back().date, "2001-01-01 00:00");
  EXPECT_EQ(r->front().text, "oldest");
}

TEST_F(Messages, DateFromTheMessagesEpoch) {
  EXPECT_EQ(messages_date_text(0), "2001-01-01 00:00");
  EXPECT_EQ(messages_date_text(700000000000000000), "2023-03-08 20:26");
  EXPECT_EQ(messages_date_text(59 * kNs + 999'999'999), "2001-01-01 00:00");
  EXPECT_EQ(messages_date_text(-kNs), "2000-12-31 23:59");
  EXPECT_EQ(messages_date_text(INT64_MAX), "2293-04-11 23:47");
}

TEST_F(Messages, MissingDirectoryAndJunkDatabases) {
  const std::string not_found =
      "Messages database not found. Grant Quor Full Disk Access in System Settings \xE2\x86\x92 Privacy.";
  EXPECT_EQ(imessage_read(std::nullopt, std::nullopt, home_.path()).error(), not_found);

  // A folder at the database's path is named for what it is, not taken for a missing permission.
  fs::create_directories(db_path());
  EXPECT_EQ(imessage_read(std::nullopt, std::nullopt, home_.path()).error(),
            "Cannot open Messages DB: a folder is there, not a database");
  fs::remove(db_path());

  testkit::write_file(db_path(), std::string(4096, 'x'));
  EXPECT_EQ(imessage_read(std::nullopt, std::nullopt, home_.path()).error(), "file is not a database");
  EXPECT_EQ(testkit::read_file(db_path()), std::string(4096, 'x'));
  fs::remove(db_path());

  // A FIFO is never opened: the open would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo(db_path().c_str(), 0600), 0);
  EXPECT_EQ(imessage_read(std::nullopt, std::nullopt, home_.path()).error(), "Cannot open Messages DB: not a regular file");
  EXPECT_TRUE(fs::is_fifo(db_path()));
}

// Another process swaps the database for a FIFO and back, as fast as it can, while messages are
// read: every read is answered (the rows or a refusal), none waits on the FIFO for a writer.
TEST_F(Messages, ADatabaseSwappedWithAFifoNeverHoldsARead) {
  write_fixture();
  const fs::path dir = db_path().parent_path();
  const fs::path db_copy = dir / "db.keep", fifo = dir / "fifo.keep";
  fs::rename(db_path(), db_copy);
  // chat.db names the database before the swapper's first turn, so no read finds it missing.
  fs::create_hard_link(db_copy, db_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // A new name for one of the two, renamed over chat.db: the path always names one of them.
    for (bool database = true; !stop; database = !database) {
      const fs::path next = dir / "next";
      std::error_code ec;
      // A rename onto a link of the same file does nothing and leaves `next` behind.
      fs::remove(next, ec);
      fs::create_hard_link(database ? db_copy : fifo, next, ec);
      if (!ec) fs::rename(next, db_path(), ec);
    }
  });
  std::set<std::string> answers;
  for (int i = 0; i < 400; ++i) {
    auto reading = std::async(std::launch::async, [&] { return imessage_read(std::nullopt, 1, home_.path()); });
    if (reading.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "a read waited on the FIFO";
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets it go, so the test ends
      if (writer >= 0) ::close(writer);
    }
    auto read = reading.get();
    answers.insert(read ? to_json(*read).dump() : read.error());
  }
  stop = true;
  swapper.join();
  const std::set<std::string> allowed = {
      "[{\"sender\":\"+15550100\",\"text\":\"newest \\\"q\\\"\",\"date\":\"2023-03-08 20:28\",\"is_from_me\":true}]",
      "Cannot open Messages DB: not a regular file",
  };
  for (const auto& answer : answers) EXPECT_TRUE(allowed.count(answer)) << answer;
}

TEST_F(Messages, WithoutHome) {
  auto r = imessage_read(std::nullopt, std::nullopt, fs::path());  // no home
  EXPECT_EQ(r.error(), "Cannot find home dir");
}

std::string send_script(const std::string& service, const std::string& to, const std::string& body) {
  return "tell application \"Messages\"\n"
         "    set targetService to 1st account whose service type = " +
         service +
         "\n"
         "    set targetBuddy to participant \"" +
         to +
         "\" of targetService\n"
         "    send \"" +
         body +
         "\" to targetBuddy\n"
         "end tell";
}

TEST_F(Messages, SendFallsBackToSmsWithTheSecondScript) {
  fakes_.add_rule("osascript", "service type = iMessage", reply("", "Can't get participant", 1));
  fakes_.add("osascript");
  auto r = imessage_send("+1 555 0100", "He said \"ok\" \\o/");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "sent via SMS");
  EXPECT_EQ(scripts(), (std::vector<std::string>{
                           send_script("iMessage", "+1 555 0100", "He said \\\"ok\\\" \\\\o/"),
                           send_script("SMS", "+1 555 0100", "He said \\\"ok\\\" \\\\o/"),
                       }));
}

TEST_F(Messages, SendByIMessageAndBothFailing) {
  fakes_.add("osascript");
  EXPECT_EQ(*imessage_send("a@b.c", "hi"), "sent via iMessage");
  EXPECT_EQ(scripts().size(), 1u);
}

TEST_F(Messages, SendReportsTheSecondError) {
  fakes_.add_rule("osascript", "service type = iMessage", reply("", "first", 1));
  fakes_.add("osascript", reply("", "second\n", 1));
  EXPECT_EQ(imessage_send("x", "y").error(), "Message send failed (tried iMessage + SMS): second");
}

TEST_F(Messages, NoSmsRetryAfterATimeOut) {
  fakes_.add("osascript", reply("", "", 0, 10));
  auto r = imessage_send("x", "y", 2000ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Message send failed (iMessage timed out, not retried via SMS): Script timed out after 30s \xE2\x80\x94 the "
            "target app may be frozen or unresponsive");
  EXPECT_EQ(fakes_.calls("osascript").size(), 1u);
}

TEST_F(Messages, SendKeepsHostileTextInsideLiterals) {
  fakes_.add("osascript");
  for (const auto& t : hostile_texts()) {
    ASSERT_TRUE(imessage_send(t, t + "m"));
    EXPECT_EQ(applescript_literals(scripts().back()), (std::vector<std::string>{"Messages", t, t + "m"})) << t;
  }
}

TEST_F(Messages, WhatsAppOpensTheChatThenPressesReturnInWhatsApp) {
  fakes_.add("open");
  fakes_.add("osascript", reply("", "keystroke not allowed", 1));
  auto r = whatsapp_send("+1 555-0100", "a & b\nnext?=#", {.settle_delay = 0ms});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "WhatsApp message queued to +1 555-0100 (best-effort \xE2\x80\x94 verify it sent in WhatsApp)");
  auto opens = fakes_.calls("open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].argv,
            (std::vector<std::string>{"whatsapp://send?phone=15550100&text=a%20%26%20b%0Anext%3F%3D%23"}));
  EXPECT_EQ(only_script(),
            "tell application \"WhatsApp\" to activate\n"
            "tell application \"System Events\"\n"
            "    tell process \"WhatsApp\"\n"
            "        keystroke return\n"
            "    end tell\n"
            "end tell");
}

TEST_F(Messages, WhatsAppThatCannotOpenSendsNoKeystroke) {
  fakes_.add("open", reply("", "Unable to find application\n", 1));
  fakes_.add("osascript");
  EXPECT_EQ(whatsapp_send("1", "x", {.settle_delay = 0ms}).error(), "WhatsApp error: Unable to find application");
  EXPECT_TRUE(fakes_.calls("osascript").empty());
  auto missing = [] {
    testkit::FakePrograms none;
    none.only_fakes();
    return whatsapp_send("1", "x", {.settle_delay = 0ms});
  }();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("WhatsApp error: ", 0), 0u);
}

TEST_F(Messages, WhatsAppRead) {
  fakes_.add("osascript", reply("chat text\n"));
  EXPECT_EQ(*whatsapp_read(), "chat text");
  const std::string script = only_script();
  EXPECT_EQ(script.rfind("\ntell application \"WhatsApp\" to activate\ndelay 0.5\n", 0), 0u);
  EXPECT_NE(script.find("set chatArea to value of text area 1 of scroll area 1 of window 1"), std::string::npos);
  testkit::FakePrograms failing;
  failing.add("osascript", reply("", "nope", 1));
  EXPECT_EQ(whatsapp_read().error(), "Could not read WhatsApp: nope");
}

}  // namespace
}  // namespace quor::scripts
