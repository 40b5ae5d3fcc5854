// The observer loop, tick by tick, with a hand-moved clock and probes the test controls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "observer/observer.hpp"
#include "support/app_test_support.hpp"
#include "support/fake_clock.hpp"

namespace quor::observer {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::pair<std::string, json>>;

// 2026-03-10 10:00:00 UTC, the top of an hour.
core::SystemTime start_time() {
  return core::SystemTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 10}} + 10h;
}

class ObserverLoopTest : public ::testing::Test {
 public:
  ObserverLoopTest() : clock_(start_time()) {
    options_.clock = &clock_;
    options_.monotonic = [this] { return clock_.mono(); };
    options_.probes.frontmost_app = [this] {
      ++app_reads_;
      return app_;
    };
    options_.probes.idle_seconds = [this] { return idle_; };
    options_.probes.browser_url = [this](const std::string& app) {
      url_asked_.push_back(app);
      return url_;
    };
    options_.probes.low_battery = [this] { return low_battery_; };
    options_.probes.capture = [this](std::uint32_t width) -> core::Result<std::string> {
      widths_.push_back(width);
      return capture_;
    };
    observer_ = std::make_shared<Observer>(options_);
    loop_ = std::make_unique<ObserverLoop>(observer_->shared(), options_, app_handle_.sink);
    EXPECT_TRUE(observer_->start_observing());
  }

  // Waits the tick's 5 s and runs it.
  void tick(std::chrono::seconds wait = 5s) {
    clock_.advance(wait);
    loop_->tick();
  }
  Events events(const std::string& name) const {
    Events out;
    for (const auto& e : app_handle_.sink.events())
      if (e.first == name) out.push_back(e);
    return out;
  }
  ObserverState state() const { return *observer_->status(); }
  std::size_t glances() const { return widths_.size(); }
  // Ticks until one more glance is taken (bounded); answers the interval after it.
  std::uint64_t tick_until_glance() {
    const std::size_t before = glances();
    for (int i = 0; i < 100 && glances() == before; ++i) tick();
    EXPECT_EQ(glances(), before + 1);
    return state().glance_interval_secs;
  }
  std::string stamp() const { return core::rfc3339_utc(clock_.now()); }

  testkit::FakeClock clock_;
  apptest::FakeApp app_handle_;
  ObserverOptions options_;
  std::shared_ptr<Observer> observer_;
  std::unique_ptr<ObserverLoop> loop_;

  std::string app_ = "Finder";
  double idle_ = 0;
  std::string url_;
  bool low_battery_ = false;
  core::Result<std::string> capture_ = std::string("SU1H");
  int app_reads_ = 0;
  std::vector<std::string> url_asked_;
  std::vector<std::uint32_t> widths_;
};

TEST_F(ObserverLoopTest, WhileSwitchedOffATickReadsNothing) {
  ASSERT_TRUE(observer_->stop_observing());
  for (int i = 0; i < 20; ++i) tick();
  EXPECT_EQ(app_reads_, 0);
  EXPECT_TRUE(app_handle_.sink.events().empty());
  EXPECT_EQ(state().last_app, "");
}

TEST_F(ObserverLoopTest, TheFirstTickRecordsTheAppAndLaterChangesAreReportedOnce) {
  tick();
  EXPECT_EQ(state().last_app, "Finder");
  EXPECT_TRUE(events(kAppSwitchEvent).empty());

  app_ = "Notes";
  tick();
  auto switches = events(kAppSwitchEvent);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].second.dump(), json({{"from", "Finder"}, {"to", "Notes"}, {"timestamp", stamp()}}).dump());
  EXPECT_EQ(ordered_json(to_json(AppSwitchEvent{"Finder", "Notes", stamp()})).dump(),
            R"({"from":"Finder","to":"Notes","timestamp":"2026-03-10T10:00:10+00:00"})");
  tick();
  EXPECT_EQ(events(kAppSwitchEvent).size(), 1u);

  // An unreadable name is a switch to the empty text; the name after it is only recorded.
  app_ = "";
  tick();
  app_ = "Mail";
  tick();
  switches = events(kAppSwitchEvent);
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[1].second["from"], "Notes");
  EXPECT_EQ(switches[1].second["to"], "");
  EXPECT_EQ(state().last_app, "Mail");
}

TEST(ObserverIdle, IdleEventsMarkTheStartOfEachIdlePeriod) {
  struct Case {
    std::vector<double> sequence;  // idle seconds seen at successive ticks
    std::vector<double> raised;    // the idle events they raise
  };
  const Case cases[] = {
      {{5, 35, 40, 90, 8, 33}, {35, 33}},
      {{35, 9.99, 40}, {35, 40}},   // below 10 re-arms
      {{35, 10, 40}, {35}},         // 10 does not
      {{30, 30.5, 119.9, 120}, {30.5}},
      {{5, 125, 300}, {}},          // jumped past the window without a tick inside it
  };
  for (const auto& c : cases) {
    struct Rig : ObserverLoopTest {
      void TestBody() override {}
    } rig;
    std::vector<double> raised;
    for (double idle : c.sequence) {
      rig.idle_ = idle;
      rig.tick();
    }
    for (const auto& e : rig.events(kIdleEvent)) {
      raised.push_back(e.second["seconds"].get<double>());
      EXPECT_EQ(e.second["app"], "Finder");
    }
    EXPECT_EQ(raised, c.raised) << ::testing::PrintToString(c.sequence);
  }
}

TEST_F(ObserverLoopTest, AnIdleEventCarriesTheTicksAppAndTimestamp) {
  idle_ = 35;
  tick();
  auto idles = events(kIdleEvent);
  ASSERT_EQ(idles.size(), 1u);
  EXPECT_EQ(idles[0].second.dump(), json({{"seconds", 35.0}, {"app", "Finder"}, {"timestamp", stamp()}}).dump());
}

TEST_F(ObserverLoopTest, SuggestionsWaitForTheCooldownSinceTheLoopStarted) {
  tick();  // records Finder at 5 s
  app_ = "Mail";
  tick(95s);  // 100 s after the start
  EXPECT_EQ(events(kAppSwitchEvent).size(), 1u);
  EXPECT_TRUE(events(kSuggestionEvent).empty());

  app_ = "Finder";
  tick(30s);  // 130 s: no rule for Finder
  app_ = "Mail";
  tick();  // 135 s
  auto suggestions = events(kSuggestionEvent);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].second["trigger"], "opened_email");
  EXPECT_EQ(suggestions[0].second["context"], "app:Mail");
  EXPECT_EQ(suggestions[0].second["timestamp"], stamp());

  // The next one comes no sooner than 120 s after the last.
  app_ = "Finder";
  tick(60s);
  app_ = "Mail";
  tick(55s);  // 115 s after the suggestion
  EXPECT_EQ(events(kSuggestionEvent).size(), 1u);
  app_ = "Finder";
  tick();
  app_ = "Mail";
  tick();  // 125 s after it
  EXPECT_EQ(events(kSuggestionEvent).size(), 2u);
}

TEST_F(ObserverLoopTest, OnlyABrowserIsAskedForItsAddress) {
  tick(130s);  // records Finder; the cool-down has passed
  url_ = "https://docs.rs/tokio";
  app_ = "Google Chrome";
  tick();
  ASSERT_EQ(url_asked_, std::vector<std::string>{"Google Chrome"});
  auto suggestions = events(kSuggestionEvent);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].second["trigger"], "reading_docs");
  EXPECT_EQ(suggestions[0].second["context"], "url:https://docs.rs/tokio");
  app_ = "Notes";
  tick();
  EXPECT_EQ(url_asked_.size(), 1u);
}

TEST_F(ObserverLoopTest, TheIdleRuleFiresWhenTheFirstIdleTickAlreadyFindsMoreThanAMinute) {
  app_ = "Xcode";
  tick(125s);
  idle_ = 95;
  tick();
  auto suggestions = events(kSuggestionEvent);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].second["trigger"], "idle_in_editor");
  EXPECT_EQ(suggestions[0].second["context"], "app:Xcode idle:95s");
}

TEST_F(ObserverLoopTest, GlancesCarryTheTicksReadingsAndAnEmptyAddressOutsideBrowsers) {
  idle_ = 3.5;
  for (int i = 0; i < 9; ++i) tick();  // 45 s
  ASSERT_EQ(glances(), 1u);
  EXPECT_EQ(widths_[0], 480u);
  auto g = events(kGlanceEvent);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].second.dump(), json({{"image", "SU1H"},
                                      {"app", "Finder"},
                                      {"url", ""},
                                      {"idle_seconds", 3.5},
                                      {"resolution", 480},
                                      {"timestamp", stamp()}})
                                    .dump());
  EXPECT_TRUE(url_asked_.empty());
}

TEST_F(ObserverLoopTest, TheIntervalGrowsWhileOneAppStaysInFrontAndASwitchRestoresIt) {
  std::vector<std::uint64_t> intervals;
  for (int i = 0; i < 11; ++i) intervals.push_back(tick_until_glance());
  EXPECT_EQ(intervals, (std::vector<std::uint64_t>{45, 45, 45, 45, 45, 60, 75, 90, 105, 120, 120}));
  EXPECT_EQ(state().consecutive_same_app, 11u);

  app_ = "Notes";
  tick();
  EXPECT_EQ(state().glance_interval_secs, 45u);
  EXPECT_EQ(state().consecutive_same_app, 0u);
}

TEST_F(ObserverLoopTest, EarlyGlancesStepTheIntervalBackDownToTheUsersChoice) {
  tick();
  ASSERT_TRUE(observer_->configure(30, std::nullopt));
  observer_->shared()->with([](ObserverState& s) { s.glance_interval_secs = 50; });
  EXPECT_EQ(tick_until_glance(), 45u);
  EXPECT_EQ(tick_until_glance(), 40u);
  EXPECT_EQ(tick_until_glance(), 40u);  // the third glance leaves it
}

TEST_F(ObserverLoopTest, AFailedCaptureGivesNoGlanceAndItsCauseIsLoggedOncePerRunOfFailures) {
  tick();
  capture_ = core::fail("Capture: screencapture exited with status 1");
  ::testing::internal::CaptureStderr();
  for (int attempt = 0; attempt < 3; ++attempt) tick_until_glance();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Quor Observer] Capture failed: Capture: screencapture exited with status 1\n");
  EXPECT_TRUE(events(kGlanceEvent).empty());

  capture_ = std::string("SU1H");
  tick_until_glance();
  ASSERT_EQ(events(kGlanceEvent).size(), 1u);
  EXPECT_EQ(events(kGlanceEvent)[0].second["image"], "SU1H");

  // Failing again after a picture came is news again.
  capture_ = core::fail("Capture: no image was written");
  ::testing::internal::CaptureStderr();
  tick_until_glance();
  tick_until_glance();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Quor Observer] Capture failed: Capture: no image was written\n");
  EXPECT_EQ(events(kGlanceEvent).size(), 1u);
}

TEST_F(ObserverLoopTest, TheHourlyBudgetCountsAttemptsAndStartsAgainEachHour) {
  tick();
  const std::uint64_t hour = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::hours>(clock_.now().time_since_epoch()).count());
  observer_->shared()->with([&](ObserverState& s) {
    s.hour_started = hour;
    s.observations_this_hour = 58;
  });
  // The 59th attempt fails and still counts; the 60th succeeds; the 61st is skipped.
  capture_ = core::fail("no screen");
  ::testing::internal::CaptureStderr();
  tick_until_glance();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Quor Observer] Capture failed: no screen\n");
  EXPECT_TRUE(events(kGlanceEvent).empty());
  capture_ = std::string("SU1H");
  tick_until_glance();
  EXPECT_EQ(state().observations_this_hour, 60u);
  for (int i = 0; i < 60; ++i) tick();  // five minutes
  EXPECT_EQ(glances(), 2u);
  EXPECT_EQ(state().observations_this_hour, 60u);

  // The first tick of the next hour glances at once (the skipped attempts kept it due).
  clock_.advance(std::chrono::hours(1));
  loop_->tick();
  EXPECT_EQ(glances(), 3u);
  EXPECT_EQ(state().observations_this_hour, 1u);
  EXPECT_EQ(state().hour_started, hour + 1);
}

TEST_F(ObserverLoopTest, ALowBatteryStopsGlancesAndRaisesTheIntervalUntilAGlanceIsTaken) {
  low_battery_ = true;
  for (int i = 0; i < 9; ++i) tick();  // the glance falls due at 45 s
  EXPECT_EQ(glances(), 0u);
  EXPECT_TRUE(state().battery_saver);
  EXPECT_EQ(state().glance_interval_secs, 120u);
  EXPECT_EQ(state().observations_this_hour, 0u);

  low_battery_ = false;
  for (int i = 0; i < 14; ++i) tick();  // 115 s: no glance due, so no battery check either
  EXPECT_TRUE(state().battery_saver);
  EXPECT_EQ(glances(), 0u);
  tick();  // 120 s
  EXPECT_EQ(glances(), 1u);
  EXPECT_FALSE(state().battery_saver);
  EXPECT_EQ(state().glance_interval_secs, 115u);  // kept until this glance stepped it down
}

TEST_F(ObserverLoopTest, APoisonedStateDoesNotStopTheLoop) {
  try {
    observer_->shared()->with([](ObserverState&) -> int { throw std::runtime_error("boom"); });
  } catch (const std::exception&) {
  }
  EXPECT_EQ(observer_->status().error(), "poisoned lock: another task failed inside");
  tick();
  app_ = "Notes";
  tick();
  EXPECT_EQ(events(kAppSwitchEvent).size(), 1u);
}

// The loop on a real runtime: it ticks on its own, stops reporting when switched off, and leaves
// no thread behind when the runtime ends.
TEST(ObserverLoopOnRuntime, TicksUntilSwitchedOffAndEndsWithTheRuntime) {
  apptest::FakeApp app;
  std::atomic<int> reads{0};
  ObserverOptions options;
  options.tick = 10ms;
  options.probes.frontmost_app = [&] { return ++reads % 2 ? std::string("Finder") : std::string("Notes"); };
  options.probes.idle_seconds = [] { return 0.0; };
  options.probes.low_battery = [] { return false; };
  options.probes.capture = [](std::uint32_t) -> core::Result<std::string> { return std::string(); };
  auto observer = std::make_shared<Observer>(options);
  {
    core::Runtime runtime(1, 1);
    ::testing::internal::CaptureStdout();
    observer->start(runtime, app.events());
    ASSERT_TRUE(observer->start_observing());
    ASSERT_TRUE(apptest::wait_until([&] { return app.sink.events().size() >= 3; }));
    ASSERT_TRUE(observer->stop_observing());
    std::this_thread::sleep_for(50ms);  // a tick in flight may still finish
    const std::size_t after_stop = app.sink.events().size();
    const int reads_after_stop = reads.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(app.sink.events().size(), after_stop);
    EXPECT_EQ(reads.load(), reads_after_stop);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Quor Observer] Loop started\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[Quor Observer] Stopped\n"), std::string::npos) << out;
  }  // the runtime's end cancels the pending tick
  for (const auto& e : app.sink.events()) EXPECT_EQ(e.first, kAppSwitchEvent);
}

}  // namespace
}  // namespace quor::observer
