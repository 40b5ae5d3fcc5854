#pragma once
// A value behind a mutex that remembers when a holder left by an exception ("poisoned"), as
// shared states must: later lockers are told, and the background runner reads through the mark.
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/expected.hpp"

namespace quor::core {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs f(T&) under the lock. Fails with kPoisonedLock when an earlier holder threw;
  // marks the value poisoned (and rethrows) when f throws.
  template <class F>
  auto with(F&& f) -> Result<std::invoke_result_t<F, T&>> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(kPoisonedLock);
    return run(std::forward<F>(f));
  }

  // Like with(), but goes on through a poisoned mark (the background runner's rule).
  template <class F>
  auto with_ignoring_poison(F&& f) -> std::invoke_result_t<F, T&> {
    std::lock_guard lock(mutex_);
    return run_value(std::forward<F>(f));
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  template <class F>
  auto run(F&& f) -> Result<std::invoke_result_t<F, T&>> {
    using R = std::invoke_result_t<F, T&>;
    if constexpr (std::is_void_v<R>) {
      run_value(std::forward<F>(f));
      return {};
    } else {
      return run_value(std::forward<F>(f));
    }
  }

  template <class F>
  auto run_value(F&& f) -> std::invoke_result_t<F, T&> {
    try {
      return std::forward<F>(f)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace quor::core
