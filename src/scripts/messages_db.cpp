#include "scripts/messages_db.hpp"

#include <sqlite3.h>

#include <system_error>

namespace quor::scripts {

namespace fs = std::filesystem;

fs::path messages_db_path(const fs::path& home) { return home / "Library/Messages/chat.db"; }

core::Result<std::optional<fs::file_status>> messages_db_status(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec == std::errc::too_many_symbolic_link_levels) return core::fail(path.string() + " is a link loop");
  if (ec || !fs::exists(st)) return std::nullopt;
  return st;
}

core::SqlResult<core::Database> open_messages_db(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec)))
    return tl::unexpected(core::SqlError{SQLITE_CANTOPEN, "not a regular file"});
  core::Database::Options options;
  options.flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  options.busy_timeout = std::chrono::milliseconds(5000);
  // The check above reads the path; the file may be swapped for a FIFO before SQLite opens it, so
  // the descriptor SQLite opens is checked again, without waiting on it.
  options.regular_file_only = true;
  return core::Database::open(path.string(), options);
}

}  // namespace quor::scripts
