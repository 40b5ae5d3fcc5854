#include "stores/day_notes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/files.hpp"
#include "core/text.hpp"
#include "stores/store_db.hpp"

namespace quor::stores {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_note_date(std::string_view date) {
  if (date.size() != 10) return false;
  for (std::size_t i = 0; i < date.size(); ++i) {
    if (i == 4 || i == 7) {
      if (date[i] != '-') return false;
    } else if (!is_digit(date[i])) {
      return false;
    }
  }
  return true;
}

core::Result<std::string> append_daily_memory(const DayNotes& notes, const std::string& entry,
                                              const core::Clock& clock) {
  if (notes.dir().empty()) return core::fail("No home dir");
  const fs::path& dir = notes.dir();
  // A failure here is reported by the open below.
  (void)make_private_dirs(dir);

  const std::string date = core::local_date(clock.now());
  // Read again: across midnight the time may be of the next day; the line still goes to `date`.
  const std::string time = core::local_time_hm(clock.now());
  const std::string line = "[" + time + "] " + core::trim(entry) + "\n";

  const fs::path file = dir / (date + ".md");
  // A FIFO in place of the note is refused at once instead of holding the main thread.
  const int fd = QUOR_TRY_PREFIX("Cannot open daily memory: ", core::open_for_append(file, 0600));
  if (auto written = core::append_record(fd, line); !written) {
    ::close(fd);
    return core::fail(written.error());
  }
  if (::close(fd) != 0 && errno != EINTR) return core::fail(os_error_text(errno));
  return "Logged to " + date + ".md";
}

core::Result<std::string> read_daily_memory(const DayNotes& notes, const std::optional<std::string>& date,
                                            const core::Clock& clock) {
  // Anything but a plain date could name a file outside the notes folder: such a date reads
  // nothing, and is answered before any path is built.
  if (date && !is_note_date(*date)) {
    if (notes.dir().empty()) return core::fail("No home dir");
    return std::string();
  }
  if (notes.dir().empty()) return core::fail("No home dir");
  const std::string day = date ? *date : core::local_date(clock.now());
  // The answer is the whole note, so a note past the stores' cap is still read, never answered as empty.
  return core::read_text_file(notes.dir() / (day + ".md"), core::kAnswerFileLimit).value_or(std::string());
}

}  // namespace quor::stores
