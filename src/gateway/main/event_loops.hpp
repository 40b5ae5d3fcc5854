#pragma once
// The gateway's asynchronous runtime: one event loop per thread, each connection kept on one loop
// for its whole life. A message is then read, answered and written by the thread its socket woke,
// with no hand-off to another: in a pool where every thread runs every loop's work, each message
// also woke an idle thread, and on a virtual machine that wake-up costs more than the exchange.
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace quor::gateway {

class EventLoops {
 public:
  // At least one loop; `threads` of them.
  explicit EventLoops(unsigned threads);
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  std::size_t size() const { return loops_.size(); }
  // The loop that listens: the first.
  boost::asio::io_context& first() { return *loops_.front(); }
  // The loop for the next connection: each in turn. Thread-safe.
  boost::asio::io_context& next();

  // Runs every loop, the first on the calling thread and each other on a thread of its own, until
  // stop(); returns once every thread has ended. Loops without work wait for more.
  void run();
  // Ends every loop; what is queued on them is left undone. Thread-safe, from any loop or none.
  void stop();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<Guard> guards_;
  std::atomic<std::size_t> turn_{0};
};

}  // namespace quor::gateway
