#pragma once
// The Messages database (~/Library/Messages/chat.db): where it is and how every reader here opens
// it. Nothing here ever writes to it.
#include <filesystem>
#include <optional>

#include "core/expected.hpp"
#include "core/sqlite.hpp"

namespace quor::scripts {

// <home>/Library/Messages/chat.db; with an empty home, that path relative to the working folder.
std::filesystem::path messages_db_path(const std::filesystem::path& home);

// What is at the database's path, links followed: its status, or nothing when nothing is there
// (or the path cannot be looked at). A link loop (or a chain of links too long to follow) is
// neither a missing database nor a refused permission: it fails with "<path> is a link loop".
core::Result<std::optional<std::filesystem::file_status>> messages_db_status(const std::filesystem::path& path);

// Opens the database read-only, without the connection's own mutex (each read opens its own) and
// with a 5 s wait while Messages holds a lock. Only a regular file is opened: the open of a FIFO
// would wait for a writer that never comes, and with it the command or loop that reads. The
// descriptor SQLite itself opens is what is checked (opened without waiting), so a FIFO swapped in
// after a look at the path is refused too. Anything else at the path fails with SQLITE_CANTOPEN
// and "not a regular file".
core::SqlResult<core::Database> open_messages_db(const std::filesystem::path& path);

}  // namespace quor::scripts
