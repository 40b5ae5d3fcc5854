#pragma once
// Work posted to the headless loop from other threads, with the pipe that wakes the loop's poll.
// The shell shares it with every reply it hands out, and closes it as it goes: whatever a late
// call or task posts afterwards is dropped here, in memory that is still alive, and never reaches
// the shell's freed members.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/main_thread.hpp"

namespace quor::shell {

class MainQueue {
 public:
  static std::shared_ptr<MainQueue> make();
  // Whether its wake-up pipe could be made; without one the loop cannot wait for posts.
  bool ready() const { return wake_read_ >= 0; }
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // The loop's thread, marked when the shell's run starts.
  core::MainThread& thread() { return thread_; }
  const core::MainThread& thread() const { return thread_; }

  // Queues `work` for the loop and wakes it; dropped once the queue is closed.
  void post(std::function<void()> work);
  // Runs `work` at once when called on the loop's thread, else posts it; dropped once closed.
  void run_or_post(std::function<void()> work);
  // What was posted so far (the wake-up bytes read away with it).
  std::deque<std::function<void()>> take();
  bool empty() const;
  // From now on posts are dropped; what is queued is dropped too. The loop's thread only.
  void close();

  int wake_read_fd() const { return wake_read_; }
  int wake_write_fd() const { return wake_write_; }

 private:
  MainQueue(int read_fd, int write_fd) : wake_read_(read_fd), wake_write_(write_fd) {}

  core::MainThread thread_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
  const int wake_read_;
  const int wake_write_;
};

}  // namespace quor::shell
