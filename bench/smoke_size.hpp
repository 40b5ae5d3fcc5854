#pragma once
// QUOR_BENCH_SMOKE=1 runs a benchmark once with small sizes, so a check (scripts/test) sees it
// reach its figure lines while a change that breaks it is still fresh; figures of such a run say
// nothing. Without it every benchmark measures at its full sizes.
#include <cstdlib>
#include <string_view>

namespace quor::bench {

inline bool smoke_run() {
  const char* smoke = std::getenv("QUOR_BENCH_SMOKE");
  return smoke && std::string_view(smoke) == "1";
}

// `full` for a measuring run, `small` for a smoke run.
template <class T>
T sized(T full, T small) {
  return smoke_run() ? small : full;
}

}  // namespace quor::bench
