#include "stores/store_db.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/home.hpp"
#include "core/text.hpp"
#include "stores/memory_db.hpp"

namespace quor::stores {

namespace fs = std::filesystem;

std::optional<fs::path> quor_dir() {
  auto home = core::home_dir();
  if (!home) return std::nullopt;
  return *home / ".quor";
}

std::optional<std::string> column_utf8(const core::Statement& stmt, int col) {
  if (stmt.column_is_null(col)) return std::nullopt;
  std::string text = stmt.column_text(col);
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string_view> column_utf8_view(const core::Statement& stmt, int col) {
  if (stmt.column_is_null(col)) return std::nullopt;
  std::string_view text = stmt.column_text_view(col);
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return text;
}

core::Status make_private_dirs(const fs::path& dir) {
  // Walk down from the first existing ancestor so only the folders made here get 0700.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return core::fail(os_error_text(errno));
  }
  return {};
}

core::Result<core::Database> open_store_db(const std::string& file_name, const std::string& error_prefix) {
  auto dir = quor_dir();
  if (!dir) return core::fail("Cannot determine home directory");
  const std::string path = (*dir / file_name).string();
  // The connection of the last call, while the file is still the same one.
  if (auto kept = core::Database::take_kept(path)) return std::move(*kept);
  // Start-up makes ~/.quor, but a store must not depend on that order. A failure here shows up
  // as the open's own error just below.
  (void)make_private_dirs(*dir);

  core::Database::Options options;
  options.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  options.busy_timeout = std::chrono::milliseconds(5000);
  options.foreign_keys = true;
  auto db = core::Database::open(path, options);
  if (!db) {
    std::string message = db.error().message;
    // Name the file when it is the file itself that could not be opened.
    if ((db.error().code & 0xff) == SQLITE_CANTOPEN && !message.ends_with(": " + path)) message += ": " + path;
    return core::fail(error_prefix + ": " + message);
  }
  sqlite3_extended_result_codes(db->raw(), 1);
  db->keep_when_done(path);
  return std::move(*db);
}

core::Result<core::Database> open_memory_db() { return open_store_db("memory.db", "DB error"); }

}  // namespace quor::stores
