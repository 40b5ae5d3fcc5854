// The monitor loop poll by poll over a Messages database fixture, with a hand-moved clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "chat_db_fixture.hpp"
#include "core/home.hpp"
#include "imessage_monitor/monitor.hpp"
#include "support/app_test_support.hpp"
#include "support/fake_clock.hpp"
#include "testkit.hpp"

namespace quor::imessage_monitor {
namespace {

using namespace std::chrono_literals;
using testing::ChatDb;

class MonitorLoopTest : public ::testing::Test {
 protected:
  MonitorLoopTest() : clock_(core::SystemTime{} + std::chrono::hours(24 * 365 * 56)) {
    options_.home = home_.path();
    options_.data_dir = core::data_dir_in(home_.path());
    options_.clock = &clock_;
    options_.monotonic = [this] { return clock_.mono(); };
    monitor_ = std::make_unique<ImessageMonitor>(options_);
    loop_ = std::make_unique<MonitorLoop>(monitor_->shared(), options_, app_.sink);
  }
  void SetUp() override {
    std::filesystem::create_directories(home_.path() / ".quor");
    ::testing::internal::CaptureStdout();
  }
  void TearDown() override { (void)::testing::internal::GetCapturedStdout(); }

  // The whitelist as the user set it, in memory and in the file.
  void set_whitelist(std::vector<std::string> list) { ASSERT_TRUE(monitor_->set_whitelist(std::move(list))); }
  std::vector<json> events() const {
    std::vector<json> out;
    for (const auto& [name, payload] : app_.sink.events()) {
      EXPECT_EQ(name, kIncomingEvent);
      out.push_back(payload);
    }
    return out;
  }
  std::optional<std::int64_t> position() const {
    return monitor_->shared()->with_ignoring_poison([](ImessageMonitorState& s) { return s.last_rowid; });
  }

  testkit::TempHome home_;
  ChatDb chat_{home_.path()};
  testkit::FakeClock clock_;
  apptest::FakeApp app_;
  MonitorOptions options_;
  std::unique_ptr<ImessageMonitor> monitor_;
  std::unique_ptr<MonitorLoop> loop_;
};

TEST_F(MonitorLoopTest, TwelveNewMessagesAreAnnouncedTenThenTwoAndNothingElse) {
  chat_.create();
  chat_.add("already there");
  loop_->begin();
  EXPECT_EQ(position(), 1);
  ASSERT_TRUE(monitor_->start_monitoring());
  for (int i = 1; i <= 12; ++i) {
    chat_.add("m" + std::to_string(i), i == 4 ? 0 : 1);
    chat_.add("my reply", 1, true);
    chat_.add(std::string(""), 2);
    chat_.add(std::nullopt, 2);
  }
  loop_->poll();
  auto first = events();
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first[0].dump(),
            R"({"date":"2023-03-08 20:26","is_whitelisted":false,"rowid":2,"sender":"+15550100123","text":"m1"})");
  EXPECT_EQ(first[3]["sender"], "unknown");
  loop_->poll();
  auto all = events();
  ASSERT_EQ(all.size(), 12u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["text"], "m" + std::to_string(i + 1));
  EXPECT_EQ(position(), all.back()["rowid"].get<std::int64_t>());
  loop_->poll();
  EXPECT_EQ(events().size(), 12u);
}

// Rows the reader cannot use (a text stored as bytes, a handle stored as a number) are passed
// over once each: a read's worth of them never stops the loop at the same rows.
TEST_F(MonitorLoopTest, UnreadableRowsArePassedOverOnceAndTheNextMessageIsAnnounced) {
  chat_.create();
  // A handle table without a column type keeps a number as a number.
  chat_.exec("DROP TABLE handle; CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id);"
             "INSERT INTO handle (ROWID, id) VALUES (1, '+15550100123'), (2, 'mom@icloud.com'), (3, 15550100);");
  loop_->begin();
  ASSERT_TRUE(monitor_->start_monitoring());
  for (int i = 0; i < 12; ++i) {
    if (i % 2 == 0)
      chat_.exec("INSERT INTO message (text, handle_id, date, is_from_me) VALUES (X'68690aff', 1, 0, 0);");
    else
      chat_.add("from a number", 3);
  }
  chat_.add("readable at last", 2);
  ::testing::internal::CaptureStderr();
  loop_->poll();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(position(), 10);
  loop_->poll();
  loop_->poll();
  const std::string err = ::testing::internal::GetCapturedStderr();
  auto e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["text"], "readable at last");
  EXPECT_EQ(e[0]["rowid"], 13);
  EXPECT_EQ(position(), 13);
  for (int row = 1; row <= 12; ++row) {
    const std::string line = "[Quor iMessage] Skipped unreadable message " + std::to_string(row) + ":";
    const auto at = err.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "said twice: " << line;
  }
}

// Something other than a file at the database's path (a FIFO would hold any open until a writer
// came) is never opened: the loop reads nothing and starting still answers.
TEST_F(MonitorLoopTest, AFifoInPlaceOfTheDatabaseIsNeverOpened) {
  std::filesystem::create_directories(chat_.path().parent_path());
  ASSERT_EQ(::mkfifo(chat_.path().c_str(), 0600), 0);
  EXPECT_EQ(get_max_rowid(home_.path()).error(), "Cannot open Messages DB: not a regular file");
  EXPECT_EQ(get_new_messages(home_.path(), 0).error(), "DB error: not a regular file");
  loop_->begin();
  EXPECT_EQ(position(), std::nullopt);
  EXPECT_EQ(monitor_->start_monitoring().value(), "Monitor started");
  loop_->poll();
  EXPECT_EQ(position(), std::nullopt);
  EXPECT_TRUE(events().empty());
}

TEST_F(MonitorLoopTest, EachEventCarriesItsWhitelistMark) {
  chat_.create();
  chat_.exec("INSERT INTO handle (ROWID, id) VALUES (3, 'xmom@icloud.com'), (4, '5550100123')");
  set_whitelist({"+1 (555) 010-0123", "mom@icloud.com"});
  loop_->begin();
  ASSERT_TRUE(monitor_->start_monitoring());
  chat_.add("from the number", 1);
  chat_.add("from mom", 2);
  chat_.add("from someone else", 3);
  chat_.add("number without country code", 4);
  loop_->poll();
  auto e = events();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_TRUE(e[0]["is_whitelisted"].get<bool>());
  EXPECT_TRUE(e[1]["is_whitelisted"].get<bool>());
  EXPECT_FALSE(e[2]["is_whitelisted"].get<bool>());
  EXPECT_TRUE(e[3]["is_whitelisted"].get<bool>());
}

TEST_F(MonitorLoopTest, StoppingStopsTheEventsAndStartingSkipsWhatCameMeanwhile) {
  chat_.create();
  loop_->begin();
  ASSERT_TRUE(monitor_->start_monitoring());
  chat_.add("while on");
  loop_->poll();
  ASSERT_EQ(events().size(), 1u);

  ASSERT_EQ(monitor_->stop_monitoring().value(), "Monitor stopped");
  for (int i = 0; i < 3; ++i) {
    chat_.add("while off " + std::to_string(i));
    loop_->poll();
  }
  EXPECT_EQ(events().size(), 1u);

  ASSERT_EQ(monitor_->start_monitoring().value(), "Monitor started");
  loop_->poll();
  EXPECT_EQ(events().size(), 1u);
  chat_.add("after the restart");
  loop_->poll();
  auto e = events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1]["text"], "after the restart");
}

// The loop begins late, after the monitor was started and a message came: the message is still
// announced (the loop's first read does not move the position the start set past it).
TEST_F(MonitorLoopTest, ALoopThatBeginsAfterTheStartAnnouncesWhatCameSince) {
  chat_.create();
  chat_.add("before the start");
  ASSERT_TRUE(monitor_->start_monitoring());
  chat_.add("after the start");
  loop_->begin();
  EXPECT_EQ(position(), 1);
  loop_->poll();
  auto e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["text"], "after the start");
}

TEST_F(MonitorLoopTest, WithoutTheDatabaseAtFirstTheFirstReadOnlySetsThePosition) {
  loop_->begin();
  EXPECT_EQ(position(), std::nullopt);
  ASSERT_TRUE(monitor_->start_monitoring());  // succeeds, position still unknown
  EXPECT_EQ(position(), std::nullopt);
  loop_->poll();
  EXPECT_EQ(position(), std::nullopt);

  chat_.create();
  chat_.add("older one");
  chat_.add("older two");
  loop_->poll();
  EXPECT_EQ(position(), 2);
  EXPECT_TRUE(events().empty());
  chat_.add("new");
  loop_->poll();
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["text"], "new");
}

TEST_F(MonitorLoopTest, WhileDisabledTheDatabaseIsNotRead) {
  chat_.create();
  loop_->begin();
  chat_.add("unseen");
  loop_->poll();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(position(), 0);
}

TEST_F(MonitorLoopTest, AContactedSenderCountsAsWhitelistedForTwoHours) {
  chat_.create();
  set_whitelist({"someone@else.example"});
  loop_->begin();
  ASSERT_TRUE(monitor_->start_monitoring());
  ASSERT_TRUE(monitor_->mark_contacted("+1 555 010 0123"));
  clock_.advance(7199s);
  chat_.add("still remembered");
  loop_->poll();
  clock_.advance(1s);
  chat_.add("forgotten");
  loop_->poll();
  auto e = events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_TRUE(e[0]["is_whitelisted"].get<bool>());
  EXPECT_FALSE(e[1]["is_whitelisted"].get<bool>());
  EXPECT_TRUE(monitor_->shared()->with_ignoring_poison([](ImessageMonitorState& s) { return s.contacted.empty(); }));
}

TEST_F(MonitorLoopTest, MarkingASenderAgainRenewsItsOneEntry) {
  ASSERT_TRUE(monitor_->mark_contacted("+15550100123"));
  clock_.advance(100s);
  ASSERT_TRUE(monitor_->mark_contacted("+15550100123"));
  ASSERT_TRUE(monitor_->mark_contacted("+1 555 010 0123"));
  auto contacted = monitor_->shared()->with_ignoring_poison([](ImessageMonitorState& s) { return s.contacted; });
  ASSERT_EQ(contacted.size(), 2u);
  EXPECT_EQ(contacted[0].sender, "+15550100123");
  EXPECT_EQ(contacted[0].at, clock_.mono());
  EXPECT_EQ(contacted[1].sender, "+1 555 010 0123");
}

TEST_F(MonitorLoopTest, FastPollingWhileActive) {
  EXPECT_EQ(loop_->period(), 5000ms);
  ASSERT_EQ(monitor_->set_active(true).value(), "Fast polling (2s)");
  EXPECT_EQ(loop_->period(), 2000ms);
  ASSERT_EQ(monitor_->set_active(false).value(), "Normal polling (5s)");
  EXPECT_EQ(loop_->period(), 5000ms);
}

TEST(MonitorWarnings, OnlyPermissionErrorsWarnAndAtMostOnceAMinute) {
  const std::pair<const char*, bool> errors[] = {
      {"DB error: authorization denied", true},
      {"Cannot open Messages DB: permission needed", true},
      {"DB error: Permission Denied", false},  // the test is case-sensitive
      {"Messages database not found", false},
      {"DB error: unable to open database file", false},
  };
  for (const auto& [error, warns] : errors) EXPECT_EQ(is_permission_error(error), warns) << error;

  const core::SystemTime t0 = core::SystemTime{} + std::chrono::hours(500000);
  const std::pair<std::optional<core::SystemTime>, core::SystemTime> due[] = {
      {std::nullopt, t0}, {t0, t0 + 61s}, {t0, t0 + 3600s}};
  const std::pair<std::optional<core::SystemTime>, core::SystemTime> not_due[] = {
      {t0, t0}, {t0, t0 + 60s}, {t0, t0 + 60s + 999ms}, {t0, t0 - 1h}};
  for (const auto& [last, now] : due) EXPECT_TRUE(warning_due(last, now, 60s));
  for (const auto& [last, now] : not_due) EXPECT_FALSE(warning_due(last, now, 60s));
}

// The loop on a real runtime: it polls by itself, falls silent once stopped, and ends with the runtime.
// Each poll reads the monotonic clock once before it copies the state, and polls run one after
// another, so counting those reads tells when every poll that could have seen the monitor enabled
// is over, without guessing at a time.
TEST(MonitorLoopOnRuntime, AnnouncesUntilStoppedAndEndsWithTheRuntime) {
  testkit::TempHome home;
  ChatDb chat(home.path());
  chat.create();
  apptest::FakeApp app;
  std::atomic<int> polls{0};
  MonitorOptions options;
  options.home = home.path();
  options.data_dir = core::data_dir_in(home.path());
  options.normal_period = 10ms;
  options.fast_period = 10ms;
  options.monotonic = [&polls] {
    ++polls;
    return std::chrono::steady_clock::now();
  };
  auto monitor = std::make_shared<ImessageMonitor>(options);
  const auto polls_after = [&](int seen, int more) {
    return apptest::wait_until([&] { return polls.load() >= seen + more; });
  };
  ::testing::internal::CaptureStdout();
  {
    core::Runtime runtime(1, 1);
    monitor->start(runtime, app.events());
    ASSERT_TRUE(apptest::wait_until([&] {
      return monitor->shared()->with_ignoring_poison([](ImessageMonitorState& s) { return s.last_rowid.has_value(); });
    }));
    ASSERT_TRUE(monitor->start_monitoring());
    chat.add("hello");
    ASSERT_TRUE(apptest::wait_until([&] { return app.sink.events().size() == 1; }));
    ASSERT_TRUE(monitor->stop_monitoring());
    // The next poll to begin starts after the one in flight has ended, and sees the monitor off.
    ASSERT_TRUE(polls_after(polls.load(), 1));
    const std::size_t after_stop = app.sink.events().size();
    chat.add("after stop");
    ASSERT_TRUE(polls_after(polls.load(), 2));
    EXPECT_EQ(app.sink.events().size(), after_stop);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Quor iMessage] Monitor started\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Quor iMessage] Monitor enabled\n"), std::string::npos) << out;
  ASSERT_GE(app.sink.events().size(), 1u);
  EXPECT_EQ(app.sink.events()[0].second["text"], "hello");
}

}  // namespace
}  // namespace quor::imessage_monitor
