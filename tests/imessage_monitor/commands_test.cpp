// The monitor's rows, called as the dispatcher calls them.
#include <gtest/gtest.h>

#include <filesystem>

#include "chat_db_fixture.hpp"
#include "core/home.hpp"
#include "imessage_monitor/commands.hpp"
#include "imessage_monitor/monitor.hpp"
#include "testkit.hpp"

namespace quor::imessage_monitor {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class MonitorCommands : public ::testing::Test {
 protected:
  MonitorCommands() : rows_(imessage_monitor_commands()) {
    fs::create_directories(home_.path() / ".quor");
    states_.add(monitor_);
  }
  core::CommandResult call(const std::string& name, const json& args = json::object()) {
    for (const auto& r : rows_)
      if (r.name == name) return testkit::call_row(r, args, states_);
    ADD_FAILURE() << "no row " << name;
    return core::fail("no row");
  }
  std::optional<std::int64_t> position() const {
    return monitor_->shared()->with_ignoring_poison([](ImessageMonitorState& s) { return s.last_rowid; });
  }

  testkit::TempHome home_;
  std::vector<core::CommandRow> rows_;
  core::StateRegistry states_;
  std::shared_ptr<ImessageMonitor> monitor_ = std::make_shared<ImessageMonitor>(in_home(home_.path()));

 private:
  static MonitorOptions in_home(const std::filesystem::path& home) {
    MonitorOptions options;
    options.home = home;
    options.data_dir = core::data_dir_in(home);
    return options;
  }
};

TEST_F(MonitorCommands, EachRowAnswersItsText) {
  struct Case {
    const char* name;
    json args;
    std::string answer;  // the answer's JSON
  };
  const Case cases[] = {
      {"imessage_monitor_status", json::object(), R"({"enabled":false,"replyMode":"auto","whitelist":[]})"},
      {"imessage_whitelist_set", {{"contacts", {"+1 (555) 010-0123", "mom@icloud.com"}}},
       R"("Whitelist updated: 2 contacts")"},
      {"imessage_whitelist_get", json::object(), R"(["+1 (555) 010-0123","mom@icloud.com"])"},
      {"imessage_reply_mode_set", {{"mode", "whatever the page sends"}}, R"("Reply mode: whatever the page sends")"},
      {"imessage_set_active", {{"active", true}}, R"x("Fast polling (2s)")x"},
      {"imessage_set_active", {{"active", false}}, R"x("Normal polling (5s)")x"},
      {"imessage_mark_contacted", {{"sender", "+15550100123"}}, "null"},
      {"imessage_monitor_status", json::object(),
       R"({"enabled":false,"replyMode":"whatever the page sends","whitelist":["+1 (555) 010-0123","mom@icloud.com"]})"},
      {"imessage_whitelist_set", {{"contacts", json::array()}}, R"("Whitelist updated: 0 contacts")"},
      {"imessage_whitelist_get", json::object(), "[]"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->dump(), c.answer) << c.name;
  }
  EXPECT_EQ(testkit::read_file(home_.path() / ".quor/imessage_config.json"),
            "{\n  \"replyMode\": \"whatever the page sends\",\n  \"whitelist\": []\n}");
}

TEST_F(MonitorCommands, StartAndStopSwitchTheMonitorAndSayWhatTheyDid) {
  CaptureStdout();
  EXPECT_EQ(call("imessage_monitor_start").value(), "Monitor started");
  EXPECT_EQ(call("imessage_monitor_status").value()["enabled"], true);
  EXPECT_EQ(position(), std::nullopt);  // no database: the position stays unknown
  EXPECT_EQ(call("imessage_monitor_stop").value(), "Monitor stopped");
  EXPECT_EQ(call("imessage_monitor_status").value()["enabled"], false);
  EXPECT_EQ(GetCapturedStdout(), "[Quor iMessage] Monitor enabled\n[Quor iMessage] Monitor stopped\n");

  testing::ChatDb chat(home_.path());
  chat.create();
  chat.add("a");
  chat.add("b");
  CaptureStdout();
  EXPECT_EQ(call("imessage_monitor_start").value(), "Monitor started");
  (void)GetCapturedStdout();
  EXPECT_EQ(position(), 2);
}

TEST_F(MonitorCommands, ArgumentsAreCheckedBeforeTheBody) {
  const std::pair<const char*, json> cases[] = {
      {"imessage_whitelist_set", {{"contacts", "mom@icloud.com"}}},
      {"imessage_whitelist_set", {{"contacts", {"a", 1}}}},
      {"imessage_set_active", {{"active", "yes"}}},
      {"imessage_mark_contacted", json::object()},
      {"imessage_reply_mode_set", {{"mode", nullptr}}},
  };
  for (const auto& [name, args] : cases) {
    auto r = call(name, args);
    ASSERT_FALSE(r) << name << " " << args.dump();
    EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
  }
  EXPECT_FALSE(fs::exists(home_.path() / ".quor/imessage_config.json"));
}

TEST_F(MonitorCommands, APoisonedStateFailsEveryRow) {
  try {
    monitor_->shared()->with([](ImessageMonitorState&) -> int { throw std::runtime_error("boom"); });
  } catch (const std::exception&) {
  }
  const std::pair<const char*, json> cases[] = {
      {"imessage_monitor_start", json::object()},
      {"imessage_monitor_stop", json::object()},
      {"imessage_monitor_status", json::object()},
      {"imessage_whitelist_get", json::object()},
      {"imessage_whitelist_set", {{"contacts", {"a@b.c"}}}},
      {"imessage_reply_mode_set", {{"mode", "draft"}}},
      {"imessage_set_active", {{"active", true}}},
      {"imessage_mark_contacted", {{"sender", "a@b.c"}}},
  };
  for (const auto& [name, args] : cases) {
    auto r = call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside") << name;
  }
}

}  // namespace
}  // namespace quor::imessage_monitor
