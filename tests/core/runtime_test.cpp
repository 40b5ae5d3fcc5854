#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>
#include <stdexcept>
#include <thread>

#include <boost/asio/post.hpp>

#include "wait_factor.hpp"

namespace quor::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Runtime, SpawnRunsOnTheTaskPoolAndSurvivesAThrowingTask) {
  Runtime rt(2, 2);
  std::promise<std::thread::id> where;
  rt.spawn([] { throw std::runtime_error("boom"); });
  rt.spawn([&] { where.set_value(std::this_thread::get_id()); });
  auto f = where.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());

  // The executors are usable directly too.
  std::promise<void> posted;
  boost::asio::post(rt.tasks(), [&] { posted.set_value(); });
  EXPECT_EQ(posted.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, TaskMayWaitOnTheBlockingPoolWithoutStarvingIt) {
  // One task thread only: the blocking job must not need it.
  Runtime rt(1, 1);
  std::promise<int> result;
  rt.spawn([&] {
    std::promise<int> inner;
    auto f = inner.get_future();
    rt.spawn_blocking([&] {
      std::this_thread::sleep_for(20ms);
      inner.set_value(41);
    });
    result.set_value(f.get() + 1);
  });
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), 42);
}

TEST(Runtime, RunAfterWaitsItsDelayAndKeepsOrder) {
  Runtime rt(2, 1);
  auto start = Clock::now();
  std::mutex m;
  std::vector<int> order;
  std::promise<Clock::duration> late_done;
  rt.run_after(150ms, [&] {
    {
      std::lock_guard lock(m);
      order.push_back(2);
    }
    late_done.set_value(Clock::now() - start);
  });
  rt.run_after(30ms, [&] {
    std::lock_guard lock(m);
    order.push_back(1);
  });
  auto f = late_done.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_GE(f.get(), 150ms);
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Runtime, ShutdownCancelsPendingTimersAndRefusesNewWork) {
  Runtime rt(2, 2);
  std::atomic<int> ran{0};
  std::atomic<bool> queued_done{false};
  rt.run_after(1h, [&] { ++ran; });
  rt.spawn_blocking([&] {
    std::this_thread::sleep_for(50ms);
    queued_done = true;
  });
  auto start = Clock::now();
  rt.shutdown();
  EXPECT_LT(Clock::now() - start, 60s);  // far under the pending timer's hour; margin for a busy machine
  EXPECT_TRUE(queued_done.load());  // work already held is finished
  EXPECT_EQ(ran.load(), 0);
  rt.spawn([&] { ++ran; });
  rt.run_after(1ms, [&] { ++ran; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ran.load(), 0);
  rt.shutdown();  // twice is harmless
}

// Jobs that wait until the test lets them go, counting how many are waiting at once.
struct HeldJobs {
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool released = false;

  std::function<void()> job() {
    return [this] {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      --waiting;
      changed.notify_all();
    };
  }
  bool wait_waiting(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, testkit::wait_limit(10s), [&] { return waiting >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(Runtime, TheBlockingPoolGrowsForHeldJobsUpToItsCapAndShrinksBackWhenIdle) {
  Runtime rt(1, 2, BlockingGrowth{6, 50ms});
  HeldJobs held;
  // Past the two threads kept, each held job gets a thread of its own, up to the cap...
  for (int i = 0; i < 8; ++i) rt.spawn_blocking(held.job());
  ASSERT_TRUE(held.wait_waiting(6));
  EXPECT_EQ(rt.blocking_threads(), 6u);
  // ...and the jobs past the cap wait for a thread that is free.
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard lock(held.mutex);
    EXPECT_EQ(held.waiting, 6);
  }
  held.release();
  std::promise<void> later;
  rt.spawn_blocking([&] { later.set_value(); });
  ASSERT_EQ(later.get_future().wait_for(testkit::wait_limit(10s)), std::future_status::ready);

  // Idle, the threads beyond the kept two end; the kept ones stay.
  const auto deadline = std::chrono::steady_clock::now() + testkit::wait_limit(10s);
  while (rt.blocking_threads() > 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rt.blocking_threads(), 2u);
  std::promise<void> again;
  rt.spawn_blocking([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(testkit::wait_limit(10s)), std::future_status::ready);
  rt.shutdown();
  EXPECT_EQ(rt.blocking_threads(), 0u);
}

}  // namespace
}  // namespace quor::core
