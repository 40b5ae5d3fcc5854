#include "gateway/main/descriptors.hpp"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quor::gateway {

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

std::optional<DescriptorBudget::Lease> DescriptorBudget::take_for_connection() {
  std::lock_guard lock(mutex_);
  if (in_use_ + 1 + kCommandDescriptors > capacity_) return std::nullopt;
  ++in_use_;
  return Lease(this, 1);
}

DescriptorBudget::Lease DescriptorBudget::take_for_command() {
  std::unique_lock lock(mutex_);
  // A budget too small for even one command lets each run with what there is rather than never.
  const std::size_t need = std::min(kCommandDescriptors, capacity_);
  freed_.wait(lock, [&] { return in_use_ + need <= capacity_; });
  in_use_ += need;
  return Lease(this, need);
}

std::size_t DescriptorBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

void DescriptorBudget::give_back(std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    in_use_ -= std::min(count, in_use_);
  }
  freed_.notify_all();
}

}  // namespace quor::gateway
