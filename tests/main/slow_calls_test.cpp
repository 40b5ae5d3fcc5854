// Calls through the dispatcher share nothing: scripts hung in a frozen application, more of them
// than the blocking pool keeps threads, neither hold up a quick call nor a loop's tick, and each
// one's time-out counts from its own call.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "main/dispatcher.hpp"
#include "scripts/commands.hpp"
#include "testkit.hpp"

namespace quor::app {
namespace {

using namespace std::chrono_literals;

// What happened, in the order it happened: answers under their call's tag, the loop's ticks, and
// the marks the test itself sets.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<std::pair<std::string, shell::Answer>> answers;

  void note(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    changed.notify_all();
  }
  std::function<void(shell::Answer)> answer_to(std::string tag) {
    return [this, tag](shell::Answer answer) {
      std::lock_guard lock(mutex);
      events.push_back(tag);
      answers.emplace_back(tag, std::move(answer));
      changed.notify_all();
    };
  }
  bool wait_answers(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, testkit::wait_limit(limit), [&] { return answers.size() >= count; });
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return events;
  }
};

shell::Call script_call(const std::string& code, std::function<void(shell::Answer)> reply) {
  shell::Call call;
  call.name = "script_applescript";
  call.payload = json{{"code", code}};
  call.reply = std::move(reply);
  return call;
}

TEST(SlowCalls, HungScriptsBeyondThePoolHoldUpNeitherAQuickCallNorALoop) {
  testkit::TempHome home;
  testkit::FakePrograms fakes;
  fakes.only_fakes();
  // The frozen application: osascript never comes back unless the script is the quick one.
  testkit::FakeReply hang;
  hang.sleep_seconds = 3600;
  fakes.add("osascript", hang);
  testkit::FakeReply quick;
  quick.out = "quick answer\n";
  fakes.add_rule("osascript", "quick", quick);

  // The blocking threads main keeps, and four hung scripts more.
  constexpr unsigned kKeptThreads = 8;
  constexpr unsigned kHung = kKeptThreads + 4;
  // Long enough for every call below to start on a loaded machine; the order of what follows,
  // not this length, is what the test checks.
  const auto script_timeout = testkit::wait_limit(3s);
  core::Runtime runtime(2, kKeptThreads);
  core::StateRegistry states;
  Dispatcher dispatcher(scripts::scripts_commands(home.path(), script_timeout), states, runtime);

  Log log;
  runtime.repeat([] { return std::chrono::milliseconds(20); }, [&log] { log.note("tick"); }, "[Test] Tick failed: ");

  for (unsigned i = 0; i < kHung; ++i)
    ASSERT_TRUE(dispatcher.dispatch(script_call("hung " + std::to_string(i), log.answer_to("hung"))));

  // Every hung script is running at once, each started at its call: none waits for a thread that
  // another holds (so none answers a time-out later than its own).
  const auto deadline = testkit::deadline_in(10s);
  while (fakes.calls("osascript").size() < kHung && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(fakes.calls("osascript").size(), kHung);
  log.note("all hung scripts running");

  ASSERT_TRUE(dispatcher.dispatch(script_call("quick", log.answer_to("quick"))));
  ASSERT_TRUE(log.wait_answers(kHung + 1, script_timeout + 30s));

  std::size_t quick_answers = 0;
  for (const auto& [tag, answer] : log.answers) {
    if (tag == "quick") {
      ++quick_answers;
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->tree(), "quick answer");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), std::string("AppleScript failed: ") + scripts::kScriptTimedOut);
    }
  }
  EXPECT_EQ(quick_answers, 1u);

  // In order: all hung scripts running, then the quick answer and a tick of the loop, both before
  // the first hung script's time-out.
  const auto events = log.copy();
  const auto at = [&](const std::string& what) {
    return std::find(events.begin(), events.end(), what) - events.begin();
  };
  const auto running = at("all hung scripts running");
  const auto first_timeout = at("hung");
  ASSERT_LT(running, static_cast<long>(events.size()));
  EXPECT_GT(first_timeout, running) << "a hung script answered before all of them had started";
  EXPECT_LT(at("quick"), first_timeout) << "the quick call waited for the hung ones";
  const auto tick_after = std::find(events.begin() + running, events.end(), "tick") - events.begin();
  EXPECT_LT(tick_after, first_timeout) << "the loop made no tick while the scripts hung";

  // The time-out ended each frozen script's process too: nothing holds the pool's threads now.
  runtime.shutdown();
}

}  // namespace
}  // namespace quor::app
