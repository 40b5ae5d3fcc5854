#include "core/time.hpp"

#include <ctime>
#include <cstdio>

namespace quor::core {

namespace {

std::tm utc_tm(SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

std::tm local_tm(SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::string format(const std::tm& tm, const char* fmt) {
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

// Whole seconds since the epoch rounded toward minus infinity, so times before 1970 keep a
// non-negative fraction.
std::chrono::sys_seconds floor_seconds(SystemTime t) { return std::chrono::floor<std::chrono::seconds>(t); }

}  // namespace

std::string rfc3339_utc(SystemTime t) {
  auto secs = floor_seconds(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::string out = format(utc_tm(secs), "%Y-%m-%dT%H:%M:%S");
  if (nanos != 0) {
    // The fewest of 3, 6 or 9 digits that still give the time exactly.
    char frac[32];
    if (nanos % 1000000 == 0)
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
    else if (nanos % 1000 == 0)
      std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
    else
      std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    out += frac;
  }
  out += "+00:00";
  return out;
}

std::string rfc3339_utc_seconds(SystemTime t) { return format(utc_tm(floor_seconds(t)), "%Y-%m-%dT%H:%M:%SZ"); }

std::string sqlite_datetime_utc(SystemTime t) { return format(utc_tm(floor_seconds(t)), "%Y-%m-%d %H:%M:%S"); }

std::string local_date(SystemTime t) { return format(local_tm(t), "%Y-%m-%d"); }

std::string local_time_hm(SystemTime t) { return format(local_tm(t), "%H:%M"); }

std::int64_t epoch_millis(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace quor::core
