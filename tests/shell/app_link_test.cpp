// The application handle the components keep: it reaches the shell while the shell runs, and
// nothing reaches it once the link is cut, even what was already on its way.
#include "shell/app_link.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wait_factor.hpp"

namespace quor::shell {
namespace {

using namespace std::chrono_literals;

// A shell's handle that notes what reaches it; an event named "slow" waits until let go.
struct NotingApp final : core::AppHandle, core::EventSink {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> noted;
  bool slow_entered = false;
  bool let_go = false;

  void note(std::string what) {
    std::lock_guard lock(mutex);
    noted.push_back(std::move(what));
    changed.notify_all();
  }
  void exit(int code) override { note("exit " + std::to_string(code)); }
  void restart() override { note("restart"); }
  core::EventSink& events() override { return *this; }
  void emit(std::string_view event, const json&) override {
    if (event == "slow") {
      std::unique_lock lock(mutex);
      slow_entered = true;
      changed.notify_all();
      changed.wait(lock, [&] { return let_go; });
      noted.push_back("slow left");
      return;
    }
    note("event " + std::string(event));
  }
};

TEST(AppLink, ForwardsWhileAttachedAndNothingOnceCut) {
  NotingApp shell_app;
  AppLink link;
  link.events().emit("before", json());  // not attached yet: goes nowhere
  link.attach(shell_app);
  link.events().emit("one", json());
  link.events().emit_ordered("two", ordered_json::object());
  link.exit(3);
  link.restart();
  link.cut();
  link.events().emit("after", json());
  link.exit(4);
  link.restart();
  EXPECT_EQ(link.window("main"), nullptr);
  EXPECT_FALSE(link.create_tray({}));
  EXPECT_EQ(shell_app.noted, (std::vector<std::string>{"event one", "event two", "exit 3", "restart"}));
}

TEST(AppLink, CutWaitsForACallAlreadyInTheShell) {
  NotingApp shell_app;
  AppLink link;
  link.attach(shell_app);
  std::thread loop([&] { link.events().emit("slow", json()); });
  {
    std::unique_lock lock(shell_app.mutex);
    ASSERT_TRUE(shell_app.changed.wait_for(lock, testkit::wait_limit(10s), [&] { return shell_app.slow_entered; }));
  }
  auto cut = std::async(std::launch::async, [&] {
    link.cut();
    shell_app.note("cut");
  });
  std::this_thread::sleep_for(20ms);  // room for a cut that did not wait to note itself first
  {
    std::lock_guard lock(shell_app.mutex);
    shell_app.let_go = true;
    shell_app.changed.notify_all();
  }
  cut.get();
  loop.join();
  EXPECT_EQ(shell_app.noted, (std::vector<std::string>{"slow left", "cut"}));
}

}  // namespace
}  // namespace quor::shell
