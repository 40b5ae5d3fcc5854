#include <gtest/gtest.h>

#include <thread>

#include "background/runner.hpp"
#include "background/time_text.hpp"
#include "core/home.hpp"
#include "core/runtime.hpp"
#include "support.hpp"
#include "testkit.hpp"

namespace quor::background {
namespace {

using namespace std::chrono_literals;
using testing::custom_action;
using testkit::FakeClock;
using testing::local_time;
using testing::make_task;

// A runner and its loop driven pass by pass under a hand-moved clock.
class BackgroundLoopPasses : public ::testing::Test {
 protected:
  BackgroundLoopPasses() : clock_(local_time(12, 0, 0)) {}

  // The runner's options in this test's home and its data folder.
  RunnerOptions in_home() { return RunnerOptions{&clock_, {}, home_.path(), core::data_dir_in(home_.path())}; }
  void start_runner() {
    runner_ = std::make_unique<TaskRunner>(in_home());
    new_loop();
  }
  // A new loop over the same lists: what a restart of the application gives, with files reloaded.
  void restart() {
    runner_ = std::make_unique<TaskRunner>(in_home());
    new_loop();
  }
  void new_loop() {
    LoopOptions options;
    options.monotonic = [this] { return clock_.mono(); };
    loop_ = std::make_unique<RunnerLoop>(runner_->tasks(), runner_->results(), in_home(), options,
                                         runner_->running_commands());
  }
  std::size_t runs_of(const std::string& id) const {
    std::size_t n = 0;
    for (const auto& r : runner_->get_briefing_peek()) n += r.task_id == id;
    return n;
  }
  // Passes every 30 s until `total` has gone by; answers the offsets (from the first) of passes that ran `id`.
  std::vector<long> passes(const std::string& id, std::chrono::seconds total) {
    std::vector<long> ran;
    for (std::chrono::seconds t{0}; t <= total; t += 30s) {
      std::size_t before = runs_of(id);
      loop_->run_pass();
      if (runs_of(id) > before) ran.push_back(static_cast<long>(t.count()));
      clock_.advance(30s);
    }
    return ran;
  }

  testkit::TempHome home_;
  FakeClock clock_;
  std::unique_ptr<TaskRunner> runner_;
  std::unique_ptr<RunnerLoop> loop_;
};

TEST_F(BackgroundLoopPasses, IntervalRunsAtTheFirstPassThenAfterItsMinutes) {
  start_runner();
  runner_->add_task(make_task("i", TaskSchedule{TaskSchedule::Interval{30}}, {custom_action("x")}));
  EXPECT_EQ(passes("i", 3600s), (std::vector<long>{0, 1800, 3600}));
}

TEST_F(BackgroundLoopPasses, IntervalOfZeroRunsAtEveryPass) {
  start_runner();
  runner_->add_task(make_task("z", TaskSchedule{TaskSchedule::Interval{0}}));
  EXPECT_EQ(passes("z", 90s).size(), 4u);
}

TEST_F(BackgroundLoopPasses, DailyRunsOnceInItsMinuteAndAgainNextDay) {
  clock_.set(local_time(2, 0, 10));
  start_runner();
  runner_->add_task(make_task("d", TaskSchedule{TaskSchedule::Daily{2, 0}}));
  loop_->run_pass();  // 02:00:10
  clock_.advance(30s);
  loop_->run_pass();  // 02:00:40
  EXPECT_EQ(runs_of("d"), 1u);
  clock_.advance(30s);
  loop_->run_pass();  // 02:01:10
  EXPECT_EQ(runs_of("d"), 1u);
  clock_.advance(24h - 60s);
  loop_->run_pass();  // 02:00:10 the next day
  EXPECT_EQ(runs_of("d"), 2u);
}

TEST_F(BackgroundLoopPasses, DailyHourOutOfRangeNeverRuns) {
  start_runner();
  runner_->add_task(make_task("d25", TaskSchedule{TaskSchedule::Daily{25, 0}}));
  EXPECT_TRUE(passes("d25", 3600s).empty());
}

TEST_F(BackgroundLoopPasses, PastOnceRunsOnceAlsoAcrossARestart) {
  start_runner();
  runner_->add_task(make_task("o", TaskSchedule{TaskSchedule::Once{"2020-01-01T00:00:00Z"}}));
  EXPECT_EQ(passes("o", 120s), (std::vector<long>{0}));
  restart();
  EXPECT_TRUE(passes("o", 120s).empty());
  EXPECT_EQ(runs_of("o"), 1u);
}

TEST_F(BackgroundLoopPasses, FutureOnceRunsAtTheFirstPassAtOrAfterItsInstant) {
  start_runner();
  const std::string at = result_timestamp(clock_.now() + 75s);  // between the passes at 60 s and 90 s
  runner_->add_task(make_task("o", TaskSchedule{TaskSchedule::Once{at}}));
  EXPECT_EQ(passes("o", 300s), (std::vector<long>{90}));
}

TEST_F(BackgroundLoopPasses, OnceWithoutOffsetIsLocalTime) {
  clock_.set(local_time(9, 59, 30));
  start_runner();
  runner_->add_task(make_task("o", TaskSchedule{TaskSchedule::Once{"2026-03-10T10:00"}}));
  EXPECT_EQ(passes("o", 120s), (std::vector<long>{30}));
}

TEST_F(BackgroundLoopPasses, OnceRunFromTheCommandBeforeItsTimeStillRunsFromTheLoop) {
  start_runner();
  runner_->add_task(make_task("o", TaskSchedule{TaskSchedule::Once{result_timestamp(clock_.now() + 60s)}}));
  ASSERT_TRUE(runner_->run_task("o"));
  EXPECT_EQ(passes("o", 120s), (std::vector<long>{60}));
}

TEST_F(BackgroundLoopPasses, UnreadableOnceTimesAndDisabledTasksNeverRun) {
  start_runner();
  for (const char* at : {"soon", "2020-13-01T00:00:00Z", "2020-01-01 00:00:00+25:00", ""})
    runner_->add_task(make_task(std::string("bad ") + at, TaskSchedule{TaskSchedule::Once{at}}));
  runner_->add_task(make_task("off", TaskSchedule{TaskSchedule::Interval{0}}, {}, false));
  passes("x", 120s);
  EXPECT_TRUE(runner_->get_briefing_peek().empty());
  for (const auto& t : runner_->get_tasks()) EXPECT_FALSE(t.last_run) << t.id;
}

TEST_F(BackgroundLoopPasses, ChangesDuringAPassCountFromTheNextAndRunsAreRecorded) {
  start_runner();
  runner_->add_task(make_task("a", TaskSchedule{TaskSchedule::Interval{60}}, {custom_action("x")}));
  ::testing::internal::CaptureStdout();
  loop_->run_pass();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Quor] Running background task: Task a\n"), std::string::npos);
  auto task = runner_->get_tasks()[0];
  EXPECT_EQ(task.last_result, "success");
  EXPECT_EQ(task.last_run, result_timestamp(clock_.now()));
  EXPECT_EQ(loop_->run_record().count("a"), 1u);
}

TEST(BackgroundExecute, SummariesCountFailedActionsAndFailuresDoNotStopLaterOnes) {
  testkit::TempHome home;
  FakeClock clock{core::SystemTime{} + 1767225600s + 250ms};
  RunnerOptions options{&clock, {}, home.path(), core::data_dir_in(home.path())};
  RunningCommands running;
  auto none = execute_task(make_task("e", TaskSchedule{TaskSchedule::Interval{1}}), options, running);
  EXPECT_TRUE(none.success);
  EXPECT_EQ(none.summary, "Task e: all 0 actions completed successfully");
  EXPECT_EQ(none.timestamp, "2026-01-01T00:00:00.250+00:00");

  auto three = execute_task(make_task("t", TaskSchedule{TaskSchedule::Interval{1}},
                                      {custom_action("one"), TaskAction{TaskAction::ReadFile{"/nonexistent/file"}},
                                       custom_action("three")}),
                            options, running);
  EXPECT_FALSE(three.success);
  EXPECT_EQ(three.summary, "Task t: 1 of 3 actions failed");
  ASSERT_EQ(three.details.size(), 3u);
  EXPECT_EQ(three.details[2].action, "custom: three");
  EXPECT_TRUE(three.details[2].success);
}

TEST(BackgroundTimeText, StampsUseTheFewestFractionGroupsAndReadBack) {
  const core::SystemTime base = core::SystemTime{} + 1767225600s;
  EXPECT_EQ(result_timestamp(base), "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(result_timestamp(base + 120ms), "2026-01-01T00:00:00.120+00:00");
  EXPECT_EQ(result_timestamp(base + 5us), "2026-01-01T00:00:00.000005+00:00");
  EXPECT_EQ(result_timestamp(base + 7ns), "2026-01-01T00:00:00.000000007+00:00");
  EXPECT_EQ(parse_rfc3339("2026-01-01T02:00:00.000000007+02:00"), base + 7ns);
  EXPECT_EQ(parse_rfc3339("2026-01-01t00:00:00z"), base);
  EXPECT_EQ(parse_rfc3339("2025-12-31T19:00:00-05:00"), base);
  for (const char* bad : {"2026-01-01T00:00:00", "2026-01-01T00:00Z", "2026-02-30T00:00:00Z", "2026-01-01T00:00:00+0100",
                          "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00Z trailing"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  EXPECT_EQ(parse_once_at("2026-03-10T10:00"), local_time(10, 0, 0));
  EXPECT_EQ(parse_once_at("2026-03-10T10:00:05"), local_time(10, 0, 5));
  EXPECT_FALSE(parse_once_at("2026-03-10"));
}

TEST(BackgroundLoop, StartPrintsItsLineAndRunsPassesOnTheRuntime) {
  testkit::TempHome home;
  RunnerOptions in_home;
  in_home.home = home.path();
  in_home.data_dir = core::data_dir_in(home.path());
  auto runner = std::make_shared<TaskRunner>(in_home);
  runner->add_task(make_task("i", TaskSchedule{TaskSchedule::Interval{0}}, {custom_action("x")}));
  core::Runtime runtime(2, 2);
  ::testing::internal::CaptureStdout();
  LoopOptions options;
  options.tick = 20ms;
  runner->start(runtime, options);
  auto deadline = quor::testkit::deadline_in(5s);
  while (runner->get_briefing_peek().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  runtime.shutdown();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_GE(runner->get_briefing_peek().size(), 2u);
  EXPECT_EQ(out.rfind("[Quor] Background task runner started\n", 0), 0u) << out;
}

}  // namespace
}  // namespace quor::background
