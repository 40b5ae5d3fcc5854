#pragma once
// Shared pieces of the background runner tests: a clock the test moves by hand, and tasks.
#include <chrono>
#include <ctime>
#include <string>

#include "background/records.hpp"
#include "background/scheduler.hpp"
#include "core/time.hpp"

namespace quor::background::testing {

// Wall time and the run record's monotonic time move together, as on a machine that stays awake.
class FakeClock final : public core::Clock {
 public:
  explicit FakeClock(core::SystemTime start) : wall_(start), mono_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {}
  core::SystemTime now() const override { return wall_; }
  MonotonicTime mono() const { return mono_; }
  void advance(std::chrono::nanoseconds d) {
    wall_ += std::chrono::duration_cast<core::SystemTime::duration>(d);
    mono_ += d;
  }
  void set_wall(core::SystemTime t) { wall_ = t; }

 private:
  core::SystemTime wall_;
  MonotonicTime mono_;
};

// A local wall-clock time of 2026-03-10 (a day without a clock change in the usual zones).
inline core::SystemTime local_time(int hour, int minute, int second, int day = 10) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

inline BackgroundTask make_task(std::string id, TaskSchedule schedule, std::vector<TaskAction> actions = {},
                                bool enabled = true) {
  BackgroundTask t;
  t.id = id;
  t.name = "Task " + id;
  t.description = "test";
  t.schedule = std::move(schedule);
  t.actions = std::move(actions);
  t.enabled = enabled;
  return t;
}

inline TaskAction custom_action(std::string tool) { return TaskAction{TaskAction::Custom{std::move(tool), json::object()}}; }

}  // namespace quor::background::testing
