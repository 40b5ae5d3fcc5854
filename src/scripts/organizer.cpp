#include "scripts/organizer.hpp"

#include "core/quoting.hpp"
#include "core/text.hpp"
#include "scripts/runner.hpp"

namespace quor::scripts {

core::Result<std::string> notes_list(std::optional<std::uint32_t> limit) {
  const std::string script = core::join_lines({
      "tell application \"Notes\"",
      "    set output to \"\"",
      "    set noteList to notes 1 thru (minimum of {count of notes, " + std::to_string(limit.value_or(20)) + "})",
      "    repeat with n in noteList",
      "        set output to output & (name of n) & linefeed",
      "    end repeat",
      "    return output",
      "end tell",
  });
  return QUOR_TRY_PREFIX("Notes error: ", run_applescript(script));
}

core::Result<std::string> notes_create(const std::string& title, const std::string& body) {
  const std::string script = core::join_lines({
      "tell application \"Notes\"",
      "    make new note at folder \"Notes\" with properties {name:\"" +
          QUOR_TRY_PREFIX("Notes create error: ", core::applescript_literal(title)) + "\", body:\"" +
          QUOR_TRY_PREFIX("Notes create error: ", core::applescript_literal(body)) + "\"}",
      "end tell",
  });
  QUOR_TRY_PREFIX("Notes create error: ", run_applescript(script));
  return "Created note: " + title;
}

core::Result<std::string> calendar_today() {
  static const std::string script = core::join_lines({
      "",
      "set today to current date",
      "set time of today to 0",
      "set tomorrow to today + (1 * days)",
      "set output to \"\"",
      "tell application \"Calendar\"",
      "    repeat with cal in calendars",
      "        set evts to (every event of cal whose start date \xE2\x89\xA5 today and start date < tomorrow)",
      "        repeat with evt in evts",
      "            set output to output & (summary of evt) & \" \xE2\x80\x94 \" & (start date of evt) & linefeed",
      "        end repeat",
      "    end repeat",
      "end tell",
      "return output",
  });
  std::string events = QUOR_TRY_PREFIX("Calendar error: ", run_applescript(script));
  if (events.empty()) return std::string("No events today");
  return events;
}

core::Result<std::string> calendar_create_event(const std::string& title, const std::string& start_date,
                                                const std::string& end_date,
                                                const std::optional<std::string>& calendar_name) {
  constexpr const char* kPrefix = "Calendar create error: ";
  const std::string script = core::join_lines({
      "tell application \"Calendar\"",
      "    tell calendar \"" + QUOR_TRY_PREFIX(kPrefix, core::applescript_literal(calendar_name.value_or("Calendar"))) +
          "\"",
      "        make new event with properties {summary:\"" + QUOR_TRY_PREFIX(kPrefix, core::applescript_literal(title)) +
          "\", start date:date \"" + QUOR_TRY_PREFIX(kPrefix, core::applescript_literal(start_date)) +
          "\", end date:date \"" + QUOR_TRY_PREFIX(kPrefix, core::applescript_literal(end_date)) + "\"}",
      "    end tell",
      "end tell",
  });
  QUOR_TRY_PREFIX(kPrefix, run_applescript(script));
  return "Created event: " + title;
}

core::Result<std::string> reminders_today() {
  static const std::string script = core::join_lines({
      "",
      "tell application \"Reminders\"",
      "    set output to \"\"",
      "    repeat with r in (every reminder whose completed is false and due date \xE2\x89\xA4 (current date))",
      "        set output to output & \"\xE2\x98\x90 \" & (name of r) & linefeed",
      "    end repeat",
      "    if output is \"\" then return \"No reminders due today\"",
      "    return output",
      "end tell",
  });
  auto r = run_applescript(script);
  if (!r) return "Reminders error: " + r.error();
  return r;
}

core::Result<std::string> reminders_create(const std::string& title, const std::optional<std::string>& notes) {
  std::string props = "{name:\"" + QUOR_TRY_PREFIX("Reminders create error: ", core::applescript_literal(title)) + "\"";
  if (notes) props += ", body:\"" + QUOR_TRY_PREFIX("Reminders create error: ", core::applescript_literal(*notes)) + "\"";
  props += "}";
  QUOR_TRY_PREFIX("Reminders create error: ",
                  run_applescript("tell application \"Reminders\" to make new reminder with properties " + props));
  return "Reminder created: " + title;
}

}  // namespace quor::scripts
