#include "gateway/main/admission.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace quor::gateway {

std::string unadmitted_at_limit_text(std::size_t waiting) {
  return "the gateway is at its limit of connections that have not shown the token: " + std::to_string(waiting) +
         " are waiting";
}

std::size_t unadmitted_cap(std::uint64_t descriptor_limit) {
  if (descriptor_limit == 0) return kMaxUnadmitted;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(descriptor_limit / 4, kMinUnadmitted, kMaxUnadmitted));
}

std::size_t unadmitted_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unadmitted_cap(0);
  return unadmitted_cap(static_cast<std::uint64_t>(limit.rlim_cur));
}

std::size_t grace_cap(std::uint64_t descriptor_limit) {
  if (descriptor_limit == 0) return kGraceWhenUnlimited;
  return static_cast<std::size_t>(std::max<std::uint64_t>(descriptor_limit / 4, kMinUnadmitted));
}

std::size_t grace_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return grace_cap(0);
  return grace_cap(static_cast<std::uint64_t>(limit.rlim_cur));
}

bool UnadmittedConnections::take_grace() {
  std::lock_guard lock(mutex_);
  if (in_grace_ >= grace_cap_) return false;
  ++in_grace_;
  return true;
}

void UnadmittedConnections::give_back_grace() {
  std::lock_guard lock(mutex_);
  if (in_grace_ > 0) --in_grace_;
}

UnadmittedConnections::Ticket UnadmittedConnections::enter(std::function<void()> drop) {
  std::function<void()> dropped;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    waiting_.emplace(id, std::move(drop));
    if (waiting_.size() > cap_) {
      auto oldest = waiting_.begin();
      dropped = std::move(oldest->second);
      waiting_.erase(oldest);
    }
  }
  // Outside the lock: ending a connection may make it leave, which takes the lock again.
  if (dropped) dropped();
  return Ticket(this, id);
}

void UnadmittedConnections::leave(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  waiting_.erase(id);
}

std::size_t UnadmittedConnections::size() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace quor::gateway
