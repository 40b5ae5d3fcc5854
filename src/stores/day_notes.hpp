#pragma once
// Day notes: one Markdown file per local day under ~/.quor/workspace/memory, to which short
// time-stamped lines are appended.
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/time.hpp"

namespace quor::stores {

// Appends "[HH:MM] <entry, trimmed>\n" to today's note; answers "Logged to YYYY-MM-DD.md".
core::Result<std::string> append_daily_memory(const std::string& entry, const core::Clock& clock = core::system_clock());

// The whole note of `date` (YYYY-MM-DD, default today), or "" when there is none or the date has
// another form.
core::Result<std::string> read_daily_memory(const std::optional<std::string>& date,
                                            const core::Clock& clock = core::system_clock());

// Exactly YYYY-MM-DD in ASCII digits: the only form that may become a file name.
bool is_note_date(std::string_view date);

}  // namespace quor::stores
