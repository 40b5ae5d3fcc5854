#pragma once
// One database file in the data folder (~/.quor), with the one connection its store keeps.
//
// The connection is opened at first use and kept: reopening a file for every call would cost the
// open and, for a write-ahead-log file, a checkpoint and the log's re-creation. A store's
// operation leases the connection for its whole length. The lease holds the store's mutex, so
// calls from the main thread, the runtime's pool and background workers take turns; SQLite's
// serialized mode would not do, since one operation is several statements (a transaction,
// changes(), the connection's last error) that another thread's calls must not interleave. The
// connection is therefore opened without SQLite's own mutex.
//
// A kept connection is handed out only while it is as good as a new one: a connection left
// inside a transaction or with statements open is closed when its lease ends, one whose file was
// deleted, replaced or moved since the open is replaced by a new one to what is at the path now,
// and each lease makes it read the schema as it is now.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/sqlite.hpp"

namespace quor::core {

// Creates `dir` and any missing parents with mode 0700 (the data folder is private). Existing
// folders are left as they are. Answers the system's error text on failure.
Status make_private_dirs(const std::filesystem::path& dir);

// What differs between the owners of the databases: their file and their answers.
struct DataDbOptions {
  std::string file_name;  // e.g. "memory.db"
  // The answer without a data folder.
  std::string no_home_text = "Cannot determine home directory";
  // "DB error" answers "DB error: <message>"; empty: the message alone.
  std::string error_prefix;
  // "...: <path>" after the message when the file itself cannot be opened.
  bool name_unopenable_file = false;
  // Creates the data folder (0700, parents too) before the open.
  bool make_folder = true;
  // journal_mode=WAL; "WAL error: <message>" when it is refused.
  bool write_ahead_log = false;
};

class DataDb {
 public:
  // `data_dir` empty: there is no home directory, and every lease answers options.no_home_text.
  DataDb(std::filesystem::path data_dir, DataDbOptions options);

  // The connection for one operation; the store's other callers wait until it is dropped.
  class Lease {
   public:
    Lease(Lease&&) noexcept = default;
    // Assigning would let go of the first lease without its end-of-use check.
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Database& operator*() const { return *db_; }
    Database* operator->() const { return db_; }

   private:
    friend class DataDb;
    Lease(std::unique_lock<std::mutex> lock, Database* db, DataDb* owner)
        : lock_(std::move(lock)), db_(db), owner_(owner) {}
    std::unique_lock<std::mutex> lock_;
    Database* db_;
    DataDb* owner_;
  };

  // Fails with the no-home text or "<error_prefix>: <SQLite message>".
  Result<Lease> lease();

  // The file's path; empty without a data folder.
  std::filesystem::path path() const;

 private:
  Result<Database> open_new() const;
  std::string error_text(const std::string& message) const;
  // Called by a lease at its end, under the mutex.
  void done();

  std::filesystem::path data_dir_;
  DataDbOptions options_;
  std::mutex mutex_;
  std::optional<Database> db_;
};

}  // namespace quor::core
