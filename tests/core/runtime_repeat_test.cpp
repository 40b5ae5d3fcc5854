#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "wait_factor.hpp"

namespace quor::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RuntimeRepeat, WaitsThePeriodAskedBeforeEachRunAndNeverOverlapsRuns) {
  Runtime rt(1, 2);
  constexpr int kRuns = 4;
  std::atomic<int> periods_asked{0};
  std::atomic<bool> running{false};
  std::mutex m;
  std::vector<Clock::time_point> asked_at;
  std::vector<int> asked_before_run;
  std::vector<Clock::time_point> ran_at;
  std::promise<void> done;
  std::atomic<bool> done_set{false};
  // The pace changes from one wait to the next, as the Messages monitor's does.
  auto period = [&] {
    const int n = ++periods_asked;
    std::lock_guard lock(m);
    asked_at.push_back(Clock::now());
    return std::chrono::milliseconds(10 * n);
  };
  auto work = [&] {
    EXPECT_FALSE(running.exchange(true)) << "a run started while the previous one ran";
    // Longer than the first periods: a loop that scheduled by the clock would overlap here.
    std::this_thread::sleep_for(25ms);
    bool last = false;
    {
      std::lock_guard lock(m);
      asked_before_run.push_back(periods_asked.load());
      ran_at.push_back(Clock::now());
      last = ran_at.size() == kRuns;
    }
    running = false;
    if (last && !done_set.exchange(true)) done.set_value();
  };
  rt.repeat(period, work, "[Test] Run failed: ");
  ASSERT_EQ(done.get_future().wait_for(testkit::wait_limit(10s)), std::future_status::ready);
  rt.shutdown();

  std::lock_guard lock(m);
  ASSERT_GE(ran_at.size(), static_cast<std::size_t>(kRuns));
  for (int i = 0; i < kRuns; ++i) {
    // One period asked before each wait: run i follows the (i+1)th question ...
    EXPECT_EQ(asked_before_run[i], i + 1) << "run " << i;
    // ... and starts its work no sooner than that period after it was asked (the work's own
    // sleep comes on top).
    EXPECT_GE(ran_at[i] - asked_at[i], std::chrono::milliseconds(10 * (i + 1)) + 25ms) << "run " << i;
  }
}

TEST(RuntimeRepeat, AFailedRunIsLoggedWithThePrefixAndTheLoopGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string expected_line;
  };
  const std::vector<Case> cases = {
      {"standard exception", [] { throw std::runtime_error("disk gone"); }, "[Test Loop] Pass failed: disk gone\n"},
      {"other thrown value", [] { throw 42; }, "[Test Loop] Pass failed: unknown error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> runs{0};
    std::promise<void> ran_after_failure;
    std::string err;
    {
      Runtime rt(1, 1);
      ::testing::internal::CaptureStderr();
      rt.repeat([] { return 1ms; },
                [&] {
                  const int n = ++runs;
                  if (n == 1) c.fail();
                  if (n == 2) ran_after_failure.set_value();
                },
                "[Test Loop] Pass failed: ");
      const auto status = ran_after_failure.get_future().wait_for(testkit::wait_limit(10s));
      rt.shutdown();
      err = ::testing::internal::GetCapturedStderr();
      ASSERT_EQ(status, std::future_status::ready);
    }
    EXPECT_EQ(err, c.expected_line);
  }
}

TEST(RuntimeRepeat, AFixedPaceLoopSaysOnceThatItStartedAndRunsAgainAndAgain) {
  Runtime rt(1, 1);
  std::atomic<int> runs{0};
  std::promise<void> ran_twice;
  ::testing::internal::CaptureStdout();
  rt.repeat_every("[Test Loop] Started", 1ms,
                  [&] {
                    if (++runs == 2) ran_twice.set_value();
                  },
                  "[Test Loop] Pass failed: ");
  const auto status = ran_twice.get_future().wait_for(testkit::wait_limit(10s));
  rt.shutdown();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_EQ(out, "[Test Loop] Started\n");
}

TEST(RuntimeRepeat, ShutdownEndsTheLoopAndReleasesItsWork) {
  Runtime rt(1, 1);
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::atomic<int> runs{0};
  std::promise<void> ran_twice;
  rt.repeat([] { return 1ms; },
            [&, held] {
              if (++runs == 2) ran_twice.set_value();
            },
            "[Test] Run failed: ");
  held.reset();
  ASSERT_EQ(ran_twice.get_future().wait_for(testkit::wait_limit(10s)), std::future_status::ready);
  rt.shutdown();
  const int at_shutdown = runs.load();
  // Nothing of the loop is left waiting: its work (and what the work holds) is gone.
  EXPECT_TRUE(watch.expired());
  rt.repeat([] { return 1ms; }, [&] { ++runs; }, "[Test] Run failed: ");
  EXPECT_EQ(runs.load(), at_shutdown);
}

TEST(RuntimeRepeat, ALongPeriodDoesNotHoldUpShutdown) {
  Runtime rt(1, 1);
  std::atomic<int> runs{0};
  rt.repeat([] { return std::chrono::milliseconds(1h); }, [&] { ++runs; }, "[Test] Run failed: ");
  rt.shutdown();  // returns: the pending wait is cancelled, not waited out
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace quor::core
