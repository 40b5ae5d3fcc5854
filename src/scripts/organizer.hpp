#pragma once
// Notes, Calendar and Reminders through AppleScript.
#include <cstdint>
#include <optional>
#include <string>

#include "core/expected.hpp"

namespace quor::scripts {

// Names of the first `limit` (default 20) notes, one per line.
core::Result<std::string> notes_list(std::optional<std::uint32_t> limit);
// Answers "Created note: {title}".
core::Result<std::string> notes_create(const std::string& title, const std::string& body);
// Today's events, one "summary — start date" line each, or "No events today".
core::Result<std::string> calendar_today();
// Answers "Created event: {title}"; the calendar defaults to "Calendar".
core::Result<std::string> calendar_create_event(const std::string& title, const std::string& start_date,
                                                const std::string& end_date,
                                                const std::optional<std::string>& calendar_name);
// Incomplete reminders due by now; a failure is answered as the text "Reminders error: {}".
core::Result<std::string> reminders_today();
// Answers "Reminder created: {title}".
core::Result<std::string> reminders_create(const std::string& title, const std::optional<std::string>& notes);

}  // namespace quor::scripts
