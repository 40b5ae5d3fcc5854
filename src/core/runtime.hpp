#pragma once
// The asynchronous runtime: one Asio thread pool for tasks and long-lived loops, a separate
// blocking pool for child processes and file work, and timers. Never block a thread of the task
// pool waiting on work queued to that same pool. `main` creates the one runtime of the
// application and hands it by reference to whatever runs work on it; tests build their own.
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quor::core {

// How far the blocking pool grows. A job that finds no idle thread gets a new one at once, up
// to `max_threads`, so a child that hangs holds its own thread and never the next call's (nor
// a loop's run); only past the cap does work wait its turn. Threads beyond those the runtime
// keeps end once they have had nothing to do for `idle_end`.
struct BlockingGrowth {
  unsigned max_threads = 512;
  std::chrono::milliseconds idle_end{10000};
};

class Runtime {
 public:
  // `kept_blocking_threads` stay when the blocking pool is idle (it starts them as work comes).
  Runtime(unsigned task_threads, unsigned kept_blocking_threads, BlockingGrowth growth = {});
  ~Runtime();  // stops both pools and joins their threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor tasks();

  void spawn(std::function<void()> work);           // on the task pool
  void spawn_blocking(std::function<void()> work);  // on the blocking pool
  // Runs `work` on the task pool after `delay`.
  void run_after(std::chrono::milliseconds delay, std::function<void()> work);
  // A long-lived loop: waits `period()`, runs `work` on the blocking pool, and again, until the
  // runtime shuts down. The period is asked anew before each wait, so a loop may change its pace.
  // A run that throws is logged as `log_prefix` followed by the exception's text; one failed run
  // must not end the loop for good.
  void repeat(std::function<std::chrono::milliseconds()> period, std::function<void()> work, std::string log_prefix);
  // A loop at a fixed pace that says when it starts: logs `started` from the task pool, then
  // repeats `work` every `tick` as `repeat` does.
  void repeat_every(std::string started, std::chrono::milliseconds tick, std::function<void()> work,
                    std::string log_prefix);

  // The blocking pool's threads now, busy or idle.
  std::size_t blocking_threads() const;

  // Stops accepting work and waits for the pools to finish what they hold.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor::core
