#include "core/descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <climits>

namespace quor::core {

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

}  // namespace quor::core
