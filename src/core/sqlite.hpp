#pragma once
// A small wrapper over Debian's libsqlite3. Every connection has the busy time-out its owner asks
// for, PRAGMA foreign_keys=ON and synchronous=FULL. Statements take positional parameters only.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/expected.hpp"

namespace quor::core {

// A bindable value; std::monostate is SQL NULL.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

struct SqlError {
  int code = 0;           // extended result code
  std::string message;    // sqlite3_errmsg text, e.g. "FOREIGN KEY constraint failed"
};

template <class T>
using SqlResult = tl::expected<T, SqlError>;

class Statement;

class Database {
 public:
  struct Options {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    std::chrono::milliseconds busy_timeout{5000};
    bool foreign_keys = true;
    // Open the database only when the path names a regular file (checked on the descriptor SQLite
    // opened, so nothing swapped in after a caller's own check gets through); anything else fails
    // with SQLITE_CANTOPEN and "not a regular file".
    bool regular_file_only = false;
  };

  static SqlResult<Database> open(const std::string& path, const Options& options);
  static SqlResult<Database> open(const std::string& path) { return open(path, Options{}); }

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  ~Database();

  // Runs one or more statements separated by ';' (no parameters).
  SqlResult<void> exec(const std::string& sql);
  SqlResult<Statement> prepare(const std::string& sql);
  // Prepares, binds and steps a statement to its end.
  SqlResult<void> run(const std::string& sql, const std::vector<SqlValue>& params = {});
  std::int64_t last_insert_rowid() const;
  int changes() const;
  sqlite3* raw() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Database(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
};

class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  ~Statement();

  SqlResult<void> bind(int index, const SqlValue& value);  // 1-based
  SqlResult<void> bind_all(const std::vector<SqlValue>& values);
  // Steps once: true when a row is ready, false when done.
  SqlResult<bool> step();
  SqlResult<void> reset();

  int column_count() const;
  bool column_is_null(int col) const;
  std::int64_t column_int64(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;
  // The text without a copy, valid until the next step, reset or finalize.
  std::string_view column_text_view(int col) const;
  std::optional<std::string> column_optional_text(int col) const;
  std::optional<std::int64_t> column_optional_int64(int col) const;
  std::string column_name(int col) const;

  // Checked reads for callers that must refuse a row whose value has another storage class
  // instead of reading it converted: the value must be of that class (NULL only for the
  // optional forms), else SQLITE_MISMATCH with
  // "Invalid column type <Class> at index: <col>, name: <column name>".
  SqlResult<std::string> read_text(int col) const;
  SqlResult<std::optional<std::string>> read_optional_text(int col) const;
  SqlResult<std::int64_t> read_int64(int col) const;
  SqlResult<std::optional<std::int64_t>> read_optional_int64(int col) const;
  SqlResult<double> read_double(int col) const;

 private:
  friend class Database;
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
  SqlError error(int rc) const;
  SqlError mismatch(int col) const;
  // NULL as nothing, any other value through `read`.
  template <class T>
  SqlResult<std::optional<T>> read_optional(int col, SqlResult<T> (Statement::*read)(int) const) const;
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

}  // namespace quor::core
