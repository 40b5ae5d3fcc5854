#pragma once
// Shared pieces of the background runner tests: local times and tasks (the clock is testkit::FakeClock).
#include <chrono>
#include <ctime>
#include <string>

#include "background/records.hpp"
#include "background/scheduler.hpp"
#include "core/time.hpp"
#include "support/fake_clock.hpp"

namespace quor::background::testing {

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
