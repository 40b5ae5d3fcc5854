#pragma once
// Time texts of the background runner: the run time stamp and the instant of a one-time task.
#include <optional>
#include <string>

#include "core/time.hpp"

namespace quor::background {

// RFC 3339 in UTC with "+00:00": a fraction only when it is not zero, in 3, 6 or 9 digits (the
// fewest that hold it exactly): 2026-12-15T19:26:05+00:00, 2026-12-15T19:26:05.120+00:00.
std::string result_timestamp(core::SystemTime t);

// A strict RFC 3339 date and time with offset ("T", "t" or a blank between date and time; any
// number of fraction digits; "Z", "z" or ±HH:MM).
std::optional<core::SystemTime> parse_rfc3339(const std::string& text);

// The instant a one-time task names: RFC 3339 as above, or a date and time without offset as the
// page's date-time field sends it ("2025-01-01T10:00", seconds and fraction optional), read in
// the system's time zone.
std::optional<core::SystemTime> parse_once_at(const std::string& text);

}  // namespace quor::background
