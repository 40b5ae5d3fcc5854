#include "relay/loop_stop.hpp"

namespace quor::relay {

void LoopStop::request() {
  std::lock_guard lock(mutex_);
  if (requested_) return;
  requested_ = true;
  for (auto& [id, interrupt] : interrupts_) interrupt();
  changed_.notify_all();
}

bool LoopStop::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool LoopStop::wait_for(std::chrono::seconds duration) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, duration, [&] { return requested_; });
  return !requested_;
}

LoopStop::Registration LoopStop::on_request(std::function<void()> interrupt) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  if (requested_) interrupt();
  else interrupts_.emplace(id, std::move(interrupt));
  return Registration(*this, id);
}

void LoopStop::unregister(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  interrupts_.erase(id);
}

}  // namespace quor::relay
