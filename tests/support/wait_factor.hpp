#pragma once
// The one factor by which every wait of the suite for a cause (an answer, a file, a window, a
// child's exit) is lengthened: QUOR_TEST_WAIT_FACTOR, a number of at least 1 (1 when unset or not
// such a number). A loaded machine or a sanitizer build reaches each cause later, never sooner, so
// the limits below are written for a quiet machine and scaled here; no limit ever shortens.
#include <chrono>
#include <cstdlib>
#include <string>

namespace quor::testkit {

inline double wait_factor() {
  static const double factor = [] {
    const char* text = std::getenv("QUOR_TEST_WAIT_FACTOR");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 1.0) || value > 1000.0) return 1.0;
    return value;
  }();
  return factor;
}

// `limit` lengthened by the factor.
template <class Rep, class Period>
std::chrono::milliseconds wait_limit(std::chrono::duration<Rep, Period> limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(static_cast<double>(ms.count()) * wait_factor()));
}
inline int wait_limit_ms(int limit_ms) { return static_cast<int>(static_cast<double>(limit_ms) * wait_factor()); }

// When a wait of `limit` (lengthened) that starts now runs out.
template <class Rep, class Period>
std::chrono::steady_clock::time_point deadline_in(std::chrono::duration<Rep, Period> limit) {
  return std::chrono::steady_clock::now() + wait_limit(limit);
}

}  // namespace quor::testkit
