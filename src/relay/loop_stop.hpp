#pragma once
// A request to end the relay loop, shared by the loop and the object that owns its thread. The loop
// blocks for hours at a time (a read on an idle connection, a back-off wait, a streamed chat), so a
// request must reach whatever it is blocked on: the loop registers an interrupt for each such step,
// and a request runs them and wakes its waits.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace quor::relay {

class LoopStop {
 public:
  // Unregisters its interrupt when it goes, so a request never reaches a step that has ended.
  class Registration {
   public:
    Registration(LoopStop& stop, std::uint64_t id) : stop_(&stop), id_(id) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { stop_->unregister(id_); }

   private:
    LoopStop* stop_;
    std::uint64_t id_;
  };

  // Runs every registered interrupt and wakes the waits; later requests do nothing.
  void request();
  bool requested() const;

  // Waits `duration`; false, at once or as soon as it comes, when a stop is requested.
  bool wait_for(std::chrono::seconds duration);

  // `interrupt` runs on the requesting thread, under this object's lock: it must only hand the
  // blocked step a signal (post to its event loop, close a channel), never wait. A request made
  // before the registration runs it at once.
  [[nodiscard]] Registration on_request(std::function<void()> interrupt);

 private:
  void unregister(std::uint64_t id);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> interrupts_;
};

}  // namespace quor::relay
