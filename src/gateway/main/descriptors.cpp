#include "gateway/main/descriptors.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

namespace quor::gateway {

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < limit.rlim_max) {
    rlimit wanted = limit;
    wanted.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
#ifdef OPEN_MAX
      wanted.rlim_cur = std::min<rlim_t>(limit.rlim_max, OPEN_MAX);
      if (wanted.rlim_cur > limit.rlim_cur) ::setrlimit(RLIMIT_NOFILE, &wanted);
#endif
    }
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<std::uint64_t>(limit.rlim_cur);
}

std::size_t descriptors_in_use() {
  DIR* dir = ::opendir("/dev/fd");
  if (!dir) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // the listing's own descriptor
}

std::size_t DescriptorBudget::capacity_for(std::uint64_t soft_limit, std::size_t in_use) {
  if (soft_limit == 0) return std::numeric_limits<std::size_t>::max() / 2;
  const std::uint64_t kept = static_cast<std::uint64_t>(in_use) + kRuntimeMarginDescriptors;
  return soft_limit > kept ? static_cast<std::size_t>(soft_limit - kept) : 0;
}

namespace {

// A quarter of the descriptors for commands, a thirty-second (at least two) for refusals, the rest
// for connections: a client's commands run one at a time, and connections are what every client,
// and every connection that has not shown the token yet, needs first.
constexpr std::size_t kCommandShareDivisor = 4;
constexpr std::size_t kRefusalShareDivisor = 32;
constexpr std::size_t kMinRefusals = 2;

}  // namespace

DescriptorBudget::DescriptorBudget(std::size_t capacity) {
  refusal_slots_ = std::max(kMinRefusals, capacity / kRefusalShareDivisor);
  command_slots_ = std::max<std::size_t>(1, capacity / kCommandShareDivisor / kCommandDescriptors);
  const std::size_t kept = refusal_slots_ + command_slots_ * kCommandDescriptors;
  // A budget too small for its shares still serves one connection and one command at a time.
  connection_slots_ = capacity > kept ? capacity - kept : 1;
}

std::optional<DescriptorBudget::Lease> DescriptorBudget::take_for_connection() {
  std::lock_guard lock(mutex_);
  if (connections_ >= connection_slots_) return std::nullopt;
  ++connections_;
  return Lease(this, Lease::Share::Connection);
}

std::optional<DescriptorBudget::Lease> DescriptorBudget::take_for_refusal() {
  std::lock_guard lock(mutex_);
  if (refusals_ >= refusal_slots_) return std::nullopt;
  ++refusals_;
  return Lease(this, Lease::Share::Refusal);
}

std::optional<DescriptorBudget::Lease> DescriptorBudget::take_for_command() {
  std::lock_guard lock(mutex_);
  if (commands_ >= command_slots_) return std::nullopt;
  ++commands_;
  return Lease(this, Lease::Share::Command);
}

std::size_t DescriptorBudget::commands_running() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::size_t DescriptorBudget::connections_open() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void DescriptorBudget::give_back(Lease::Share share) {
  std::lock_guard lock(mutex_);
  std::size_t& count = share == Lease::Share::Command      ? commands_
                       : share == Lease::Share::Connection ? connections_
                                                           : refusals_;
  if (count > 0) --count;
}

std::string commands_at_limit_text(std::size_t running) {
  return "the gateway is at its limit of open files: " + std::to_string(running) + " commands are running";
}

std::string connections_at_limit_text(std::size_t open) {
  return "the gateway is at its limit of open files: " + std::to_string(open) + " connections are open";
}

}  // namespace quor::gateway
