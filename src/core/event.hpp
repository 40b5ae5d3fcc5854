#pragma once
// An event the backend pushes to the page, said once next to its payload: its name and the type
// its payload is written from (a record with a record form, or a plain value). The component that
// emits it declares it; the command table's printer declares every event to the page beside the
// commands, so a name or payload the page listens for and the backend does not send fails the
// page's type check.
//
//   inline constexpr core::Event<GlanceEvent> kGlanceEvent{"observer://glance"};
//   core::emit(events, kGlanceEvent, GlanceEvent{...});
#include <string>
#include <string_view>

#include "core/record_form.hpp"
#include "core/shell_handles.hpp"

namespace quor::core {

template <class Payload>
struct Event {
  const char* name;

  // Where a name is compared or looked up as text (the tests' recorded events).
  operator std::string() const { return name; }
  friend bool operator==(const Event& event, std::string_view text) { return text == event.name; }
};

// Pushes the event with its payload as the payload's form writes it (keys in field order).
template <class Payload>
void emit(EventSink& sink, const Event<Payload>& event, const Payload& payload) {
  sink.emit_ordered(event.name, form_value(payload));
}

// An event as the page's declaration lists it: its name and its payload's TypeScript type.
struct EventRow {
  std::string name;
  std::string (*payload_script)(TypeScriptNames&) = nullptr;
};

template <class Payload>
EventRow event_row(const Event<Payload>& event) {
  return {event.name, &type_script<Payload>};
}

}  // namespace quor::core
