#pragma once
// The one hand-moved clock of the tests. Wall time (what `core::Clock` answers) and a monotonic
// time move together on `advance`, as on a machine that stays awake; `set` moves the wall time
// alone, as when the user changes the system clock. Loops under test read it from runtime
// threads while the test moves it, so every access is locked.
#include <chrono>
#include <mutex>

#include "core/time.hpp"

namespace quor::testkit {

class FakeClock final : public core::Clock {
 public:
  using MonotonicTime = std::chrono::steady_clock::time_point;

  explicit FakeClock(core::SystemTime start) : wall_(start) {}

  core::SystemTime now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  // Starts an hour past the steady clock's epoch, so "a while ago" is still a valid time point.
  MonotonicTime mono() const {
    std::lock_guard lock(mutex_);
    return mono_;
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<core::SystemTime::duration>(d);
    mono_ += d;
  }
  void set(core::SystemTime t) {
    std::lock_guard lock(mutex_);
    wall_ = t;
  }

 private:
  mutable std::mutex mutex_;
  core::SystemTime wall_;
  MonotonicTime mono_ = MonotonicTime{} + std::chrono::hours(1);
};

}  // namespace quor::testkit
