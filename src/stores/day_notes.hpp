#pragma once
// Day notes: one Markdown file per local day under ~/.quor/workspace/memory, to which short
// time-stamped lines are appended.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/time.hpp"

namespace quor::stores {

// The notes' folder under the data folder it is handed.
class DayNotes {
 public:
  // `data_dir` (~/.quor) empty: there is no home directory, and every call answers "No home dir".
  explicit DayNotes(const std::filesystem::path& data_dir)
      : dir_(data_dir.empty() ? std::filesystem::path() : data_dir / "workspace" / "memory") {}
  // ~/.quor/workspace/memory; empty without a home directory.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Appends "[HH:MM] <entry, trimmed>\n" to today's note; answers "Logged to YYYY-MM-DD.md".
core::Result<std::string> append_daily_memory(const DayNotes& notes, const std::string& entry,
                                              const core::Clock& clock = core::system_clock());

// The whole note of `date` (YYYY-MM-DD, default today), or "" when there is none or the date has
// another form.
core::Result<std::string> read_daily_memory(const DayNotes& notes, const std::optional<std::string>& date,
                                            const core::Clock& clock = core::system_clock());

// Exactly YYYY-MM-DD in ASCII digits: the only form that may become a file name.
bool is_note_date(std::string_view date);

}  // namespace quor::stores
