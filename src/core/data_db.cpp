#include "core/data_db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/files.hpp"

namespace quor::core {

namespace fs = std::filesystem;

Status make_private_dirs(const fs::path& dir) {
  // Walk down from the first existing ancestor so only the folders made here get 0700.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  return {};
}

namespace {

// SQLite holds the file open, so its inode cannot be reused: a file deleted, replaced or moved
// since the open shows as moved. Reading the schema table makes a kept connection check the
// schema's version and reload it, so a table dropped by another connection is missing when a
// statement is prepared, as on a new connection, not only when it steps.
bool still_fresh(sqlite3* raw) {
  int moved = 1;
  if (sqlite3_file_control(raw, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved) return false;
  return sqlite3_exec(raw, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

DataDb::DataDb(fs::path data_dir, DataDbOptions options)
    : data_dir_(std::move(data_dir)), options_(std::move(options)) {}

fs::path DataDb::path() const {
  if (data_dir_.empty()) return {};
  return data_dir_ / options_.file_name;
}

std::string DataDb::error_text(const std::string& message) const {
  if (options_.error_prefix.empty()) return message;
  return options_.error_prefix + ": " + message;
}

Result<Database> DataDb::open_new() const {
  const std::string file = path().string();
  // Start-up makes the data folder, but a store must not depend on that order. A failure here
  // shows up as the open's own error just below.
  if (options_.make_folder) (void)make_private_dirs(data_dir_);

  // SQLite makes a new database file 0644 less the umask, and its journals take the database's
  // mode: made here first, owner only, every one of them is the user's alone. An existing file,
  // or one that cannot be made here, is left to the open below.
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd >= 0) ::close(fd);
  }

  Database::Options open_options;
  open_options.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  open_options.busy_timeout = std::chrono::milliseconds(5000);
  open_options.foreign_keys = true;
  auto db = Database::open(file, open_options);
  if (!db) {
    std::string message = db.error().message;
    if (options_.name_unopenable_file && (db.error().code & 0xff) == SQLITE_CANTOPEN &&
        !message.ends_with(": " + file))
      message += ": " + file;
    return fail(error_text(message));
  }
  if (options_.write_ahead_log) {
    if (auto wal = db->exec("PRAGMA journal_mode=WAL;"); !wal) return fail("WAL error: " + wal.error().message);
  }
  return std::move(*db);
}

Result<DataDb::Lease> DataDb::lease() {
  if (data_dir_.empty()) return fail(options_.no_home_text);
  std::unique_lock lock(mutex_);
  if (db_ && !still_fresh(db_->raw())) db_.reset();
  if (!db_) db_.emplace(QUOR_TRY(open_new()));
  return Lease(std::move(lock), &*db_, this);
}

void DataDb::done() {
  // A connection left inside a transaction or with statements open is not as good as a new one.
  if (db_ && (!sqlite3_get_autocommit(db_->raw()) || sqlite3_next_stmt(db_->raw(), nullptr))) db_.reset();
}

DataDb::Lease::~Lease() {
  if (owner_ && lock_.owns_lock()) owner_->done();
}

}  // namespace quor::core
