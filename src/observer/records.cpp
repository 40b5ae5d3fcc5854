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
  return {{"enabled", s.enabled},
          {"last_app", s.last_app},
          {"glance_interval_secs", s.glance_interval_secs},
          {"user_interval_secs", s.user_interval_secs},
          {"consecutive_same_app", s.consecutive_same_app},
          {"battery_saver", s.battery_saver},
          {"observations_this_hour", s.observations_this_hour},
          {"hour_started", s.hour_started}};
}

ordered_json to_json(const AppSwitchEvent& e) {
  return {{"from", e.from}, {"to", e.to}, {"timestamp", e.timestamp}};
}

ordered_json to_json(const IdleEvent& e) {
  return {{"seconds", e.seconds}, {"app", e.app}, {"timestamp", e.timestamp}};
}

ordered_json to_json(const GlanceEvent& e) {
  return {{"image", e.image},
          {"app", e.app},
          {"url", e.url},
          {"idle_seconds", e.idle_seconds},
          {"resolution", e.resolution},
          {"timestamp", e.timestamp}};
}

ordered_json to_json(const ProactiveSuggestion& s) {
  return {{"trigger", s.trigger},
          {"suggestion", s.suggestion},
          {"action", s.action},
          {"context", s.context},
          {"confidence", float_for_json(s.confidence)},
          {"timestamp", s.timestamp}};
}

}  // namespace quor::observer
