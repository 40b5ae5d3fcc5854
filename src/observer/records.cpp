#include "observer/records.hpp"

#include <charconv>
#include <cstdlib>

namespace quor::observer {

double float_for_json(float value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, value);
  if (ec != std::errc()) return static_cast<double>(value);
  *end = '\0';
  return std::strtod(buf, nullptr);
}

ordered_json to_json(const ObserverState& s) {
  ordered_json j;
  j["enabled"] = s.enabled;
  j["last_app"] = s.last_app;
  j["glance_interval_secs"] = s.glance_interval_secs;
  j["user_interval_secs"] = s.user_interval_secs;
  j["consecutive_same_app"] = s.consecutive_same_app;
  j["battery_saver"] = s.battery_saver;
  j["observations_this_hour"] = s.observations_this_hour;
  j["hour_started"] = s.hour_started;
  return j;
}

ordered_json to_json(const AppSwitchEvent& e) {
  ordered_json j;
  j["from"] = e.from;
  j["to"] = e.to;
  j["timestamp"] = e.timestamp;
  return j;
}

ordered_json to_json(const IdleEvent& e) {
  ordered_json j;
  j["seconds"] = e.seconds;
  j["app"] = e.app;
  j["timestamp"] = e.timestamp;
  return j;
}

ordered_json to_json(const GlanceEvent& e) {
  ordered_json j;
  j["image"] = e.image;
  j["app"] = e.app;
  j["url"] = e.url;
  j["idle_seconds"] = e.idle_seconds;
  j["resolution"] = e.resolution;
  j["timestamp"] = e.timestamp;
  return j;
}

ordered_json to_json(const ProactiveSuggestion& s) {
  ordered_json j;
  j["trigger"] = s.trigger;
  j["suggestion"] = s.suggestion;
  j["action"] = s.action;
  j["context"] = s.context;
  j["confidence"] = float_for_json(s.confidence);
  j["timestamp"] = s.timestamp;
  return j;
}

}  // namespace quor::observer
