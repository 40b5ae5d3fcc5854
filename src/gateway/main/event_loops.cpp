#include "gateway/main/event_loops.hpp"

#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>

namespace quor::gateway {

EventLoops::EventLoops(unsigned threads) {
  const unsigned count = threads < 1 ? 1 : threads;
  for (unsigned i = 0; i < count; ++i) {
    // Each loop is run by one thread, though others post to it (a command's thread, a drop):
    // the hint spares it the search for another thread to wake, and it keeps its locks.
    loops_.push_back(std::make_unique<boost::asio::io_context>(1));
    // A loop without a connection still waits for the next one it is handed.
    guards_.push_back(boost::asio::make_work_guard(*loops_.back()));
    // Its reactor is made now rather than with its first connection, so the descriptors it holds
    // are the program's own from the start, counted before any client's.
    boost::asio::steady_timer made_now(*loops_.back());
  }
}

boost::asio::io_context& EventLoops::next() {
  return *loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()];
}

void EventLoops::run() {
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < loops_.size(); ++i) threads.emplace_back([loop = loops_[i].get()] { loop->run(); });
  try {
    loops_.front()->run();  // it ends only through stop(), which ends the others too
  } catch (...) {
    stop();
    for (auto& thread : threads) thread.join();
    throw;
  }
  for (auto& thread : threads) thread.join();
}

void EventLoops::stop() {
  for (auto& loop : loops_) loop->stop();
}

}  // namespace quor::gateway
