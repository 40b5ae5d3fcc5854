#pragma once
// The observer's shared state and the payloads of its four events, with their JSON forms (keys in
// field order, as the page reads them).
#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace quor::observer {

struct ObserverState {
  bool enabled = false;
  std::string last_app;
  std::uint64_t glance_interval_secs = 45;
  std::uint64_t user_interval_secs = 45;
  std::uint32_t consecutive_same_app = 0;
  bool battery_saver = false;
  std::uint32_t observations_this_hour = 0;
  std::uint64_t hour_started = 0;  // whole hours since the Unix epoch (UTC)
};

struct AppSwitchEvent {
  std::string from;
  std::string to;
  std::string timestamp;
};

struct IdleEvent {
  double seconds = 0;
  std::string app;
  std::string timestamp;
};

struct GlanceEvent {
  std::string image;  // Base64 JPEG
  std::string app;
  std::string url;  // empty, never null, when there is no address
  double idle_seconds = 0;
  std::uint32_t resolution = 480;
  std::string timestamp;
};

struct ProactiveSuggestion {
  std::string trigger;
  std::string suggestion;
  std::string action;
  std::string context;
  float confidence = 0;
  std::string timestamp;
};

inline constexpr const char* kAppSwitchEvent = "observer://app-switch";
inline constexpr const char* kIdleEvent = "observer://idle";
inline constexpr const char* kGlanceEvent = "observer://glance";
inline constexpr const char* kSuggestionEvent = "observer://suggestion";

ordered_json to_json(const ObserverState& s);
ordered_json to_json(const AppSwitchEvent& e);
ordered_json to_json(const IdleEvent& e);
ordered_json to_json(const GlanceEvent& e);
ordered_json to_json(const ProactiveSuggestion& s);

// A 32-bit float as the page should see it: the shortest decimal that reads back as that float
// (0.7, not 0.699999988079071).
double float_for_json(float value);

}  // namespace quor::observer
