#pragma once
// Opening the store databases under ~/.quor. Every operation opens its connection through these
// helpers and drops it before it returns; the connection itself stays open for the thread's next
// operation on the same file (core::Database::take_kept), so a call does not pay for the open.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/files.hpp"
#include "core/sqlite.hpp"

namespace quor::stores {

// ~/.quor, or nothing when there is no home directory.
std::optional<std::filesystem::path> quor_dir();

// Creates `dir` and any missing parents with mode 0700 (the data directory is private).
// Existing folders are left as they are. Answers the system's error text on failure.
core::Status make_private_dirs(const std::filesystem::path& dir);

// Opens ~/.quor/<file_name> read-write, creating it (and ~/.quor) when missing, with URI names,
// no per-connection mutex, extended result codes and a 5000 ms busy wait. Fails with
// "Cannot determine home directory" or "<error_prefix>: <SQLite message>", the message followed
// by ": <path>" when the file itself cannot be opened.
core::Result<core::Database> open_store_db(const std::string& file_name, const std::string& error_prefix);

// A column read as text: nothing when it is NULL or not valid UTF-8 (such rows are skipped,
// as they could not be answered as JSON text).
std::optional<std::string> column_utf8(const core::Statement& stmt, int col);
// The same without a copy, valid until the statement steps again.
std::optional<std::string_view> column_utf8_view(const core::Statement& stmt, int col);

using core::os_error_text;

}  // namespace quor::stores
