#include "core/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quor::core {

TEST(TimeFormats, UtcForms) {
  // 2026-12-15T19:26:05.5Z
  SystemTime t = SystemTime(std::chrono::seconds(1797362765)) + std::chrono::milliseconds(500);
  EXPECT_EQ(rfc3339_utc(t), "2026-12-15T19:26:05.500+00:00");
  EXPECT_EQ(rfc3339_utc(t + std::chrono::microseconds(1)), "2026-12-15T19:26:05.500001+00:00");
  EXPECT_EQ(rfc3339_utc(t + std::chrono::nanoseconds(1)), "2026-12-15T19:26:05.500000001+00:00");
  EXPECT_EQ(rfc3339_utc(t - std::chrono::milliseconds(500)), "2026-12-15T19:26:05+00:00");
  EXPECT_EQ(rfc3339_utc_seconds(t), "2026-12-15T19:26:05Z");
  EXPECT_EQ(sqlite_datetime_utc(t), "2026-12-15 19:26:05");
  EXPECT_EQ(epoch_millis(t), 1797362765500);
}

TEST(TimeFormats, LocalDayFollowsTheZone) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14
  tzset();
  SystemTime t = SystemTime(std::chrono::seconds(1797362765));
  EXPECT_EQ(local_date(t), "2026-12-16");
  EXPECT_EQ(local_time_hm(t), "09:26");
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace quor::core
