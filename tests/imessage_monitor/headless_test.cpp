// The observer and the monitor through the real program in headless mode: the set-up hook builds
// their states, the monitor's events come out as event lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "chat_db_fixture.hpp"
#include "main/headless_child.hpp"
#include "testkit.hpp"

namespace quor::imessage_monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HeadlessMonitor, StartUpAnswersTheInitialStatesAndKeepsATornConfigAside) {
  testkit::TempHome home;
  const fs::path quor = home.path() / ".quor";
  fs::create_directories(quor);
  const std::string torn = R"({"replyMode":"draft","whitelist":["+1 (555) 010-01)";
  testkit::write_file(quor / "imessage_config.json", torn);

  testkit::HeadlessChild app;
  ASSERT_TRUE(app.started());
  auto observer = app.call("observer_status", json::object());
  ASSERT_TRUE(observer);
  EXPECT_EQ((*observer)["ok"].dump(),
            json::parse(R"({"enabled":false,"last_app":"","glance_interval_secs":45,"user_interval_secs":45,)"
                        R"("consecutive_same_app":0,"battery_saver":false,"observations_this_hour":0,"hour_started":0})")
                .dump());
  auto status = app.call("imessage_monitor_status", json::object());
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["ok"].dump(), R"({"enabled":false,"replyMode":"auto","whitelist":[]})");

  EXPECT_FALSE(fs::exists(quor / "imessage_config.json"));
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(quor))
    if (e.path().filename().string().starts_with("imessage_config.json.unreadable-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testkit::read_file(aside[0]), torn);
  EXPECT_EQ(app.finish(), 0);
}

TEST(HeadlessMonitor, NewIncomingMessagesArePrintedAsEvents) {
  testkit::TempHome home;
  testing::ChatDb chat(home.path());
  chat.create();
  chat.add("old news");

  testkit::HeadlessChild app;
  ASSERT_TRUE(app.started());
  auto set = app.call("imessage_whitelist_set", {{"contacts", {"mom@icloud.com"}}});
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)["ok"], "Whitelist updated: 1 contacts");
  auto started = app.call("imessage_monitor_start", json::object());
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["ok"], "Monitor started");
  chat.add("are you there?", 2);

  std::optional<std::string> event;
  const auto deadline = quor::testkit::deadline_in(15s);
  while (!event && std::chrono::steady_clock::now() < deadline) {
    auto line = app.next_line(1s);
    if (line && line->starts_with(R"({"event":"imessage://incoming")")) event = line;
  }
  ASSERT_TRUE(event) << "no event line";
  // The payload's keys in the record's field order, as the page reads it.
  EXPECT_EQ(*event, R"({"event":"imessage://incoming","payload":{"sender":"mom@icloud.com","text":"are you there?",)"
                    R"("date":"2023-03-08 20:26","rowid":2,"is_whitelisted":true}})");
  EXPECT_EQ(app.finish(), 0);
}

// A FIFO at the Messages database's path: the commands that read the position or need the state
// are answered, and so is every one after them.
TEST(HeadlessMonitor, AFifoInPlaceOfTheDatabaseLeavesNoCommandUnanswered) {
  testkit::TempHome home;
  const fs::path db = home.path() / "Library/Messages/chat.db";
  fs::create_directories(db.parent_path());
  ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0);

  testkit::HeadlessChild app;
  ASSERT_TRUE(app.started());
  struct Case {
    const char* cmd;
    json args;
    json ok;
  } cases[] = {
      {"imessage_monitor_start", json::object(), "Monitor started"},
      {"imessage_monitor_status", json::object(), json::parse(R"({"enabled":true,"replyMode":"auto","whitelist":[]})")},
      {"imessage_whitelist_set", {{"contacts", {"mom@icloud.com"}}}, "Whitelist updated: 1 contacts"},
      {"imessage_monitor_status", json::object(),
       json::parse(R"({"enabled":true,"replyMode":"auto","whitelist":["mom@icloud.com"]})")},
  };
  for (const auto& c : cases) {
    auto answer = app.call(c.cmd, c.args, 10s);
    ASSERT_TRUE(answer) << c.cmd << " was not answered";
    EXPECT_EQ((*answer)["ok"], c.ok) << c.cmd << ": " << answer->dump();
  }
  EXPECT_TRUE(fs::is_fifo(db));
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace quor::imessage_monitor
