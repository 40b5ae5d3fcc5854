#include "background/time_text.hpp"

#include <cstdio>
#include <ctime>

namespace quor::background {

namespace {

using namespace std::chrono;

bool digits(const std::string& s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long long nanos = 0;
};

// "YYYY-MM-DD?HH:MM" with optional ":SS" and fraction; answers the position after what it read.
std::optional<std::size_t> read_date_time(const std::string& s, Fields& f, bool seconds_required) {
  if (!digits(s, 0, 4, f.year) || s.size() < 16 || s[4] != '-' || !digits(s, 5, 2, f.month) || s[7] != '-' ||
      !digits(s, 8, 2, f.day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, f.hour) || s[13] != ':' || !digits(s, 14, 2, f.minute)) return std::nullopt;
  std::size_t pos = 16;
  if (pos < s.size() && s[pos] == ':') {
    if (!digits(s, pos + 1, 2, f.second)) return std::nullopt;
    pos += 3;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      std::size_t start = pos;
      long long scale = 100000000;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        f.nanos += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == start) return std::nullopt;
    }
  } else if (seconds_required) {
    return std::nullopt;
  }
  if (f.month < 1 || f.month > 12 || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  auto ymd = year{f.year} / month{static_cast<unsigned>(f.month)} / day{static_cast<unsigned>(f.day)};
  if (!ymd.ok()) return std::nullopt;
  return pos;
}

core::SystemTime utc_instant(const Fields& f) {
  auto ymd = year{f.year} / month{static_cast<unsigned>(f.month)} / day{static_cast<unsigned>(f.day)};
  auto t = sys_days{ymd} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
  return time_point_cast<core::SystemTime::duration>(t) +
         duration_cast<core::SystemTime::duration>(nanoseconds{f.nanos});
}

}  // namespace

std::string result_timestamp(core::SystemTime t) { return core::rfc3339_utc(t); }

std::optional<core::SystemTime> parse_rfc3339(const std::string& text) {
  Fields f;
  auto pos = read_date_time(text, f, true);
  if (!pos) return std::nullopt;
  std::size_t p = *pos;
  if (p >= text.size()) return std::nullopt;
  int offset_minutes = 0;
  if (text[p] == 'Z' || text[p] == 'z') {
    ++p;
  } else if (text[p] == '+' || text[p] == '-') {
    int oh = 0, om = 0;
    if (!digits(text, p + 1, 2, oh) || p + 3 >= text.size() || text[p + 3] != ':' || !digits(text, p + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset_minutes = (oh * 60 + om) * (text[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return std::nullopt;
  }
  if (p != text.size()) return std::nullopt;
  return utc_instant(f) - minutes{offset_minutes};
}

std::optional<core::SystemTime> parse_once_at(const std::string& text) {
  if (auto t = parse_rfc3339(text)) return t;
  Fields f;
  auto pos = read_date_time(text, f, false);
  if (!pos || *pos != text.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;  // let the zone rules decide
  std::time_t local = std::mktime(&tm);
  if (local == static_cast<std::time_t>(-1)) return std::nullopt;
  return system_clock::from_time_t(local) + duration_cast<core::SystemTime::duration>(nanoseconds{f.nanos});
}

}  // namespace quor::background
