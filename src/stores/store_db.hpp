#pragma once
// What the stores share: where their data folder is, how their databases are opened and how
// their text columns are read.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/files.hpp"
#include "core/data_db.hpp"
#include "core/sqlite.hpp"

namespace quor::stores {

using core::make_private_dirs;

// ~/.quor/<file_name>, created (and ~/.quor) when missing. Fails with "Cannot determine home
// directory" or "<error_prefix>: <SQLite message>", the message followed by ": <path>" when the
// file itself cannot be opened.
core::DataDbOptions store_db_options(std::string file_name, std::string error_prefix);

// A column read as text: nothing when it is NULL or not valid UTF-8 (such rows are skipped,
// as they could not be answered as JSON text).
std::optional<std::string> column_utf8(const core::Statement& stmt, int col);
// The same without a copy, valid until the statement steps again.
std::optional<std::string_view> column_utf8_view(const core::Statement& stmt, int col);

using core::os_error_text;

}  // namespace quor::stores
