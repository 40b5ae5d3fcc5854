#include "observer/records.hpp"

namespace quor::observer {

ordered_json to_json(const ObserverState& s) { return core::write_record(s); }
ordered_json to_json(const AppSwitchEvent& e) { return core::write_record(e); }
ordered_json to_json(const IdleEvent& e) { return core::write_record(e); }
ordered_json to_json(const GlanceEvent& e) { return core::write_record(e); }
ordered_json to_json(const ProactiveSuggestion& s) { return core::write_record(s); }

}  // namespace quor::observer
