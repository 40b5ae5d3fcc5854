// The observer's rows, called as the dispatcher calls them.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/home.hpp"
#include "observer/commands.hpp"
#include "observer/observer.hpp"
#include "observer/store.hpp"
#include "testkit.hpp"

namespace quor::observer {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class ObserverCommands : public ::testing::Test {
 protected:
  ObserverCommands() : rows_(observer_commands()) {
    states_.add(observer_);
    states_.add(store_);
  }
  core::CommandResult call(const std::string& name, const json& args = json::object()) {
    for (const auto& r : rows_)
      if (r.name == name) return testkit::call_row(r, args, states_);
    ADD_FAILURE() << "no row " << name;
    return core::fail("no row");
  }
  void poison() {
    try {
      observer_->shared()->with([](ObserverState&) -> int { throw std::runtime_error("boom"); });
    } catch (const std::exception&) {
    }
  }

  testkit::TempHome home_;
  testkit::FakePrograms fakes_;
  std::vector<core::CommandRow> rows_;
  core::StateRegistry states_;
  std::shared_ptr<Observer> observer_ = std::make_shared<Observer>();
  std::shared_ptr<Store> store_ = std::make_shared<Store>(core::data_dir_in(home_.path()));
};

TEST_F(ObserverCommands, StatusOfAFreshObserverIsTheStartUpState) {
  auto status = call("observer_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->dump(),
            R"({"enabled":false,"last_app":"","glance_interval_secs":45,"user_interval_secs":45,)"
            R"("consecutive_same_app":0,"battery_saver":false,"observations_this_hour":0,"hour_started":0})");
}

TEST_F(ObserverCommands, StartAndStopSwitchAndSayWhatTheyDid) {
  CaptureStdout();
  EXPECT_EQ(call("observer_start").value(), "Observer started");
  EXPECT_TRUE(observer_->status()->enabled);
  EXPECT_EQ(call("observer_stop").value(), "Observer stopped");
  EXPECT_FALSE(observer_->status()->enabled);
  EXPECT_EQ(GetCapturedStdout(), "[Quor Observer] Started\n[Quor Observer] Stopped\n");
}

TEST_F(ObserverCommands, ConfigureClampsTheIntervalAndWritesBothFields) {
  struct Case {
    json args;
    std::uint64_t interval;
    bool enabled;
  };
  const Case cases[] = {
      {{{"interval", 5}}, 15, false},
      {{{"interval", 600}}, 120, false},
      {{{"interval", 30}}, 30, false},
      {{{"interval", 15}}, 15, false},
      {{{"interval", 120}}, 120, false},
      {json::object(), 120, false},  // without an interval both stay
      {{{"interval", nullptr}, {"enabled", true}}, 120, true},
      {{{"enabled", false}}, 120, false},
  };
  for (const auto& c : cases) {
    CaptureStdout();
    EXPECT_EQ(call("observer_configure", c.args).value(), "Configured") << c.args.dump();
    EXPECT_EQ(GetCapturedStdout(), "") << c.args.dump();
    auto s = *observer_->status();
    EXPECT_EQ(s.glance_interval_secs, c.interval) << c.args.dump();
    EXPECT_EQ(s.user_interval_secs, c.interval) << c.args.dump();
    EXPECT_EQ(s.enabled, c.enabled) << c.args.dump();
  }
}

TEST_F(ObserverCommands, ArgumentsOfTheWrongTypeAreRefusedBeforeTheBody) {
  const std::pair<std::string, json> cases[] = {
      {"invalid args `interval` for command `observer_configure`: invalid value: integer `-5`, expected u64",
       {{"interval", -5}}},
      {"invalid args `enabled` for command `observer_configure`: invalid type: string \"yes\", expected a boolean",
       {{"enabled", "yes"}}},
  };
  for (const auto& [error, args] : cases) {
    auto r = call("observer_configure", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_EQ(observer_->status()->glance_interval_secs, 45u);
}

TEST_F(ObserverCommands, APoisonedStateFailsEveryStateRow) {
  poison();
  for (const char* name : {"observer_start", "observer_stop", "observer_configure", "observer_status"}) {
    auto r = call(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside") << name;
  }
}

TEST_F(ObserverCommands, ProbeRowsNeverFail) {
  fakes_.only_fakes();
  EXPECT_EQ(call("get_active_url").value(), "");
  EXPECT_EQ(call("idle_seconds").value(), 0);
  testkit::FakeReply idle;
  idle.out = "42.25\n";
  fakes_.add("osascript", idle);
  EXPECT_EQ(call("idle_seconds").value(), 42.25);
}

TEST_F(ObserverCommands, StoreRowsRoundTripThroughTheDatabase) {
  fs::create_directories(home_.path() / ".quor");
  ASSERT_TRUE(init_observer_tables(*store_));
  EXPECT_EQ(call("observer_store", {{"app", "Zed"}, {"summary", "Writing tests"}}).value(), "stored");
  EXPECT_EQ(call("observer_store", {{"app", "Zed"}, {"summary", "Again"}, {"url", nullptr}, {"resolution", 240}}).value(),
            "stored");
  auto recent = call("observer_recent", {{"limit", 1}});
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 1u);
  EXPECT_EQ((*recent)[0]["summary"], "Again");
  EXPECT_EQ((*recent)[0]["resolution"], 240);
  auto patterns = call("observer_patterns");
  ASSERT_TRUE(patterns);
  ASSERT_EQ(patterns->size(), 1u);
  EXPECT_EQ((*patterns)[0]["frequency"], 2);
  auto missing = call("observer_store", {{"app", "Zed"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `summary` for command `observer_store`: command observer_store missing required key summary");
}

}  // namespace
}  // namespace quor::observer
