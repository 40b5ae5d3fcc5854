#pragma once
// Time stamps in the forms the stores and records use.
#include <chrono>
#include <cstdint>
#include <string>

namespace quor::core {

using SystemTime = std::chrono::system_clock::time_point;

// RFC 3339 in UTC with a "+00:00" offset and a fraction of 3, 6 or 9 digits only when it is not
// zero: 2026-12-15T19:26:05+00:00, 2026-12-15T19:26:05.123+00:00, ...123456789+00:00.
std::string rfc3339_utc(SystemTime t);
// RFC 3339 in UTC, seconds precision with "Z": 2026-12-15T19:26:05Z.
std::string rfc3339_utc_seconds(SystemTime t);
// SQLite's datetime('now') text: 2026-12-15 19:26:05 (UTC).
std::string sqlite_datetime_utc(SystemTime t);
// Local calendar day YYYY-MM-DD and local time HH:MM.
std::string local_date(SystemTime t);
std::string local_time_hm(SystemTime t);
// Unix epoch milliseconds.
std::int64_t epoch_millis(SystemTime t);

// A clock that tests can replace.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime now() const = 0;
};

class SystemClock final : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
};

const Clock& system_clock();

}  // namespace quor::core
