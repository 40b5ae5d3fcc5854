#include "core/sqlite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <type_traits>

namespace quor::core {

namespace {

tl::unexpected<SqlError> db_error(sqlite3* db, int rc) {
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return tl::unexpected<SqlError>(SqlError{rc, std::move(message)});
}

tl::unexpected<SqlError> misuse(std::string message) {
  return tl::unexpected<SqlError>(SqlError{SQLITE_MISUSE, std::move(message)});
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

bool only_separators(const char* tail) {
  if (!tail) return true;
  for (const char* p = tail; *p; ++p) {
    char c = *p;
    if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// SQLite opens its files with open(2), and an open of a FIFO waits for a writer that may never
// come, holding the caller (a command, a loop, the exit at end of input) with it. A check of the
// path before the open cannot prevent that: the file may be swapped in between. So every open
// SQLite makes goes through `checked_open`: it never waits (O_NONBLOCK) and keeps the descriptor
// only if what it opened is no FIFO or socket (for a regular-file-only open: a regular file).
using OpenFunction = int (*)(const char*, int, int);
OpenFunction g_sqlite_open = nullptr;
thread_local bool t_regular_only = false;  // set by Database::open around its sqlite3_open_v2
thread_local bool t_refused = false;       // what this thread's last open refused

int checked_open(const char* path, int flags, int mode) {
  const int fd = g_sqlite_open(path, flags | O_NONBLOCK, mode);
  if (fd < 0) return fd;
  struct stat st {};
  bool keep = ::fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode);
  // The randomness SQLite may seed itself from is the one device it opens.
  if (keep && t_regular_only && !S_ISREG(st.st_mode)) keep = std::strcmp(path, "/dev/urandom") == 0;
  if (!keep) {
    ::close(fd);
    t_refused = true;
    errno = ENXIO;
    return -1;
  }
  if ((flags & O_NONBLOCK) == 0) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  return fd;
}

// Before the process's first connection: no open of SQLite's can be under way while it changes.
void install_checked_open() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return;
    auto current = reinterpret_cast<OpenFunction>(vfs->xGetSystemCall(vfs, "open"));
    if (!current || current == &checked_open) return;
    g_sqlite_open = current;
    if (vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&checked_open)) != SQLITE_OK)
      g_sqlite_open = nullptr;
  });
}

}  // namespace

void Database::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void Statement::Finalizer::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

Database::~Database() = default;
Statement::~Statement() = default;

SqlResult<Database> Database::open(const std::string& path, const Options& options) {
  if (path.find('\0') != std::string::npos) return misuse("nul byte in database path");
  install_checked_open();
  if (options.regular_file_only && !g_sqlite_open) return misuse("cannot check what the database path names");
  sqlite3* raw = nullptr;
  t_refused = false;
  t_regular_only = options.regular_file_only;
  int rc = sqlite3_open_v2(path.c_str(), &raw, options.flags, nullptr);
  t_regular_only = false;
  Database db(raw);  // closes the handle on every path below, even a failed open's
  if (rc != SQLITE_OK) {
    if (t_refused) return tl::unexpected<SqlError>(SqlError{SQLITE_CANTOPEN, "not a regular file"});
    if (!raw) return tl::unexpected<SqlError>(SqlError{rc, sqlite3_errstr(rc)});
    return db_error(raw, sqlite3_extended_errcode(raw));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, static_cast<int>(options.busy_timeout.count()));
  std::string pragmas = "PRAGMA synchronous=FULL;";
  if (options.foreign_keys) pragmas += "PRAGMA foreign_keys=ON;";
  QUOR_TRY(db.exec(pragmas));
  return db;
}

SqlResult<void> Database::exec(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db_.get());
    sqlite3_free(message);
    return tl::unexpected<SqlError>(SqlError{rc, std::move(text)});
  }
  sqlite3_free(message);
  return {};
}

SqlResult<Statement> Database::prepare(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()) + 1, &stmt, &tail);
  if (rc != SQLITE_OK) return db_error(db_.get(), rc);
  Statement statement(db_.get(), stmt);
  if (!stmt) return misuse("empty statement");
  // A second statement would silently never run.
  if (!only_separators(tail)) return misuse("more than one statement in: " + sql);
  return statement;
}

SqlResult<void> Database::run(const std::string& sql, const std::vector<SqlValue>& params) {
  Statement stmt = QUOR_TRY(prepare(sql));
  QUOR_TRY(stmt.bind_all(params));
  while (true) {
    if (!QUOR_TRY(stmt.step())) return {};
  }
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
int Database::changes() const { return sqlite3_changes(db_.get()); }

SqlError Statement::error(int rc) const { return SqlError{rc, sqlite3_errmsg(db_)}; }

SqlResult<void> Statement::bind(int index, const SqlValue& value) {
  sqlite3_stmt* s = stmt_.get();
  int rc = std::visit(
      [&](const auto& v) -> int {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return sqlite3_bind_null(s, index);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return sqlite3_bind_int64(s, index, v);
        } else if constexpr (std::is_same_v<V, double>) {
          return sqlite3_bind_double(s, index, v);
        } else {
          return sqlite3_bind_text64(s, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
      },
      value);
  if (rc != SQLITE_OK) return tl::unexpected(error(rc));
  return {};
}

SqlResult<void> Statement::bind_all(const std::vector<SqlValue>& values) {
  int expected = sqlite3_bind_parameter_count(stmt_.get());
  if (static_cast<int>(values.size()) != expected)
    return tl::unexpected<SqlError>(SqlError{SQLITE_RANGE, "statement takes " + std::to_string(expected) +
                                                               " parameters, " + std::to_string(values.size()) +
                                                               " given"});
  for (std::size_t i = 0; i < values.size(); ++i)
    QUOR_TRY(bind(static_cast<int>(i) + 1, values[i]));
  return {};
}

SqlResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(error(rc));
}

SqlResult<void> Statement::reset() {
  // sqlite3_reset repeats the error of the last step, which step() has answered already.
  sqlite3_reset(stmt_.get());
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }

bool Statement::column_is_null(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_.get(), col); }

double Statement::column_double(int col) const { return sqlite3_column_double(stmt_.get(), col); }

std::string Statement::column_text(int col) const {
  const unsigned char* text = sqlite3_column_text(stmt_.get(), col);
  if (!text) return {};
  int bytes = sqlite3_column_bytes(stmt_.get(), col);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

std::string_view Statement::column_text_view(int col) const {
  const unsigned char* text = sqlite3_column_text(stmt_.get(), col);
  if (!text) return {};
  int bytes = sqlite3_column_bytes(stmt_.get(), col);
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

std::optional<std::string> Statement::column_optional_text(int col) const {
  if (column_is_null(col)) return std::nullopt;
  return column_text(col);
}

std::optional<std::int64_t> Statement::column_optional_int64(int col) const {
  if (column_is_null(col)) return std::nullopt;
  return column_int64(col);
}

std::string Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_.get(), col);
  return name ? name : "";
}

SqlError Statement::mismatch(int col) const {
  return SqlError{SQLITE_MISMATCH, std::string("Invalid column type ") +
                                       storage_class_name(sqlite3_column_type(stmt_.get(), col)) +
                                       " at index: " + std::to_string(col) + ", name: " + column_name(col)};
}

SqlResult<std::string> Statement::read_text(int col) const {
  if (sqlite3_column_type(stmt_.get(), col) != SQLITE_TEXT) return tl::unexpected(mismatch(col));
  return column_text(col);
}

template <class T>
SqlResult<std::optional<T>> Statement::read_optional(int col, SqlResult<T> (Statement::*read)(int) const) const {
  if (column_is_null(col)) return std::optional<T>{};
  return std::optional<T>(QUOR_TRY((this->*read)(col)));
}

SqlResult<std::optional<std::string>> Statement::read_optional_text(int col) const {
  return read_optional(col, &Statement::read_text);
}

SqlResult<std::int64_t> Statement::read_int64(int col) const {
  if (sqlite3_column_type(stmt_.get(), col) != SQLITE_INTEGER) return tl::unexpected(mismatch(col));
  return column_int64(col);
}

SqlResult<std::optional<std::int64_t>> Statement::read_optional_int64(int col) const {
  return read_optional(col, &Statement::read_int64);
}

SqlResult<double> Statement::read_double(int col) const {
  if (sqlite3_column_type(stmt_.get(), col) != SQLITE_FLOAT) return tl::unexpected(mismatch(col));
  return column_double(col);
}

}  // namespace quor::core
