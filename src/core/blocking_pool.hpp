#pragma once
// The runtime's blocking pool: threads that may wait on children, sockets and files. It grows a
// thread whenever a job arrives and no thread is idle (up to a cap), so a job that hangs never
// holds up the jobs after it; the threads beyond those it keeps end after an idle while.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quor::core {

class BlockingPool {
 public:
  BlockingPool(unsigned kept, unsigned max_threads, std::chrono::milliseconds idle_end);
  ~BlockingPool();  // joins, as join() does
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread (an idle one, else a new one while under the cap). Dropped once
  // join has begun.
  void post(std::function<void()> job);
  // Lets the threads finish every job posted so far, then ends and joins them.
  void join();
  std::size_t threads() const;

 private:
  void work(std::list<std::thread>::iterator self);
  void reap_ended();

  const unsigned kept_;
  const unsigned max_threads_;
  const std::chrono::milliseconds idle_end_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;          // a job came, or join began
  std::condition_variable thread_ended_;  // for join
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> running_;  // each thread's own handle; a thread that ends moves it to ended_
  std::vector<std::thread> ended_;  // finished, to be joined by the next post or by join
  std::size_t idle_ = 0;
  bool joining_ = false;
};

}  // namespace quor::core
