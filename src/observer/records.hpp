#pragma once
// The observer's shared state and the payloads of its four events, with their JSON forms (keys in
// field order, as the page reads them).
#include <cstdint>
#include <string>

#include "core/event.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"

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

inline constexpr core::Event<AppSwitchEvent> kAppSwitchEvent{"observer://app-switch"};
inline constexpr core::Event<IdleEvent> kIdleEvent{"observer://idle"};
inline constexpr core::Event<GlanceEvent> kGlanceEvent{"observer://glance"};
inline constexpr core::Event<ProactiveSuggestion> kSuggestionEvent{"observer://suggestion"};

QUOR_RECORD_FORM(ObserverState, core::field("enabled", &R::enabled), core::field("last_app", &R::last_app),
                 core::field("glance_interval_secs", &R::glance_interval_secs),
                 core::field("user_interval_secs", &R::user_interval_secs),
                 core::field("consecutive_same_app", &R::consecutive_same_app),
                 core::field("battery_saver", &R::battery_saver),
                 core::field("observations_this_hour", &R::observations_this_hour),
                 core::field("hour_started", &R::hour_started))
QUOR_RECORD_FORM(AppSwitchEvent, core::field("from", &R::from), core::field("to", &R::to),
                 core::field("timestamp", &R::timestamp))
QUOR_RECORD_FORM(IdleEvent, core::field("seconds", &R::seconds), core::field("app", &R::app),
                 core::field("timestamp", &R::timestamp))
QUOR_RECORD_FORM(GlanceEvent, core::field("image", &R::image), core::field("app", &R::app), core::field("url", &R::url),
                 core::field("idle_seconds", &R::idle_seconds), core::field("resolution", &R::resolution),
                 core::field("timestamp", &R::timestamp))
// The confidence, a 32-bit float, is written as the shortest decimal that reads back as it (0.7, not
// 0.699999988079071).
QUOR_RECORD_FORM(ProactiveSuggestion, core::field("trigger", &R::trigger), core::field("suggestion", &R::suggestion),
                 core::field("action", &R::action), core::field("context", &R::context),
                 core::field("confidence", &R::confidence), core::field("timestamp", &R::timestamp))

ordered_json to_json(const ObserverState& s);
ordered_json to_json(const AppSwitchEvent& e);
ordered_json to_json(const IdleEvent& e);
ordered_json to_json(const GlanceEvent& e);
ordered_json to_json(const ProactiveSuggestion& s);

}  // namespace quor::observer
