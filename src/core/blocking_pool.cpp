#include "core/blocking_pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace quor::core {

BlockingPool::BlockingPool(unsigned kept, unsigned max_threads, std::chrono::milliseconds idle_end)
    : kept_(kept), max_threads_(std::max({1u, kept, max_threads})), idle_end_(idle_end) {}

BlockingPool::~BlockingPool() { join(); }

void BlockingPool::post(std::function<void()> job) {
  reap_ended();
  std::lock_guard lock(mutex_);
  if (joining_) return;
  jobs_.push_back(std::move(job));
  // Every idle thread already woken may take one job; past them a job needs a thread of its own.
  if (idle_ >= jobs_.size()) {
    wake_.notify_one();
    return;
  }
  if (running_.size() >= max_threads_) return;  // at the cap: the job waits for the next free thread
  running_.emplace_back();
  auto self = std::prev(running_.end());
  try {
    *self = std::thread([this, self] { work(self); });
  } catch (const std::system_error&) {
    // No thread to be had now: the job stays queued for the next thread that is free.
    running_.erase(self);
  }
}

void BlockingPool::work(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (joining_) break;
      ++idle_;
      const bool woken = wake_.wait_for(lock, idle_end_, [this] { return !jobs_.empty() || joining_; });
      --idle_;
      // A thread past those kept leaves after an idle while; the kept ones wait for good.
      if (!woken && running_.size() > kept_) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();  // the runtime hands in jobs that catch their own exceptions
    job = nullptr;  // what the job holds goes before the pool is seen idle again
    lock.lock();
  }
  ended_.push_back(std::move(*self));
  running_.erase(self);
  thread_ended_.notify_all();
}

void BlockingPool::reap_ended() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    if (ended_.empty()) return;
    ended.swap(ended_);
  }
  for (auto& thread : ended) thread.join();
}

void BlockingPool::join() {
  {
    std::lock_guard lock(mutex_);
    joining_ = true;
  }
  wake_.notify_all();
  for (;;) {
    std::vector<std::thread> ended;
    {
      std::unique_lock lock(mutex_);
      thread_ended_.wait(lock, [this] { return running_.empty() || !ended_.empty(); });
      if (running_.empty() && ended_.empty()) return;
      ended.swap(ended_);
    }
    for (auto& thread : ended) thread.join();
  }
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

}  // namespace quor::core
