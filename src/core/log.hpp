#pragma once
// Console logging: one line per event, each beginning with its bracketed tag ("[Quor] ...").
// Progress goes to standard output, failures to standard error. Lines are written whole, so lines
// from different threads never interleave, and never begin with "{" (headless mode's answers do).
#include <string_view>

namespace quor::core {

void log_out(std::string_view line);
void log_err(std::string_view line);

// Writes one whole line to standard output as it is, under the same lock as the log lines
// (headless mode's answers and events).
void write_stdout_line(std::string_view line);

// Writes text that already ends in a line break (several whole lines) to standard output, under
// the same lock.
void write_stdout_lines(std::string_view lines);

}  // namespace quor::core
