#pragma once
// The asynchronous runtime: one Asio thread pool for tasks and long-lived loops, a separate
// blocking pool for child processes and file work, and timers. Never block a thread of one pool
// waiting on work queued to that same pool. `main` creates the one runtime of the application and
// hands it by reference to whatever runs work on it; tests build their own.
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quor::core {

class Runtime {
 public:
  Runtime(unsigned task_threads, unsigned blocking_threads);
  ~Runtime();  // stops both pools and joins their threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor tasks();
  boost::asio::any_io_executor blocking();

  void spawn(std::function<void()> work);           // on the task pool
  void spawn_blocking(std::function<void()> work);  // on the blocking pool
  // Runs `work` on the task pool after `delay`.
  void run_after(std::chrono::milliseconds delay, std::function<void()> work);
  // A long-lived loop: waits `period()`, runs `work` on the blocking pool, and again, until the
  // runtime shuts down. The period is asked anew before each wait, so a loop may change its pace.
  // A run that throws is logged as `log_prefix` followed by the exception's text; one failed run
  // must not end the loop for good.
  void repeat(std::function<std::chrono::milliseconds()> period, std::function<void()> work, std::string log_prefix);

  // Stops accepting work and waits for the pools to finish what they hold.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor::core
