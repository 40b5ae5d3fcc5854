#pragma once
// The thread that runs a shell's event loop. Each shell owns one record and marks it when its loop
// starts; a function that may only run there (it touches GTK or WebKit objects, or the loop's own
// unlocked state) takes a look first. A call from another thread is a fault of its caller: it is
// named and the process stops at once, instead of racing the toolkit and failing later elsewhere.
#include <atomic>
#include <string_view>
#include <thread>

namespace quor::core {

class MainThread {
 public:
  // Records the calling thread; the shell's run calls it before its loop and set-up hook.
  void mark() { id_.store(std::this_thread::get_id()); }
  // Whether the loop has started and the caller runs on its thread.
  bool is_current() const { return id_.load() == std::this_thread::get_id(); }
  // Prints "[Quor] <what> must run on the main thread" and aborts when not is_current(). Checked
  // on every line and answer of a shell's loop, so the look is inline and the fault is not.
  void check(std::string_view what) const {
    if (!is_current()) stop_off_thread(what);
  }

 private:
  [[noreturn]] static void stop_off_thread(std::string_view what);

  std::atomic<std::thread::id> id_{};
};

}  // namespace quor::core
