#pragma once
// File steps shared by every component: whole-file reads, replacement through a temporary file and
// rename (so a crash mid-write never leaves a torn file and readers see the old or the new text),
// and moving an unreadable file aside before anything overwrites it.
#include <filesystem>
#include <string>

#include "core/expected.hpp"

namespace quor::core {

// The system's error text in the form the commands show it: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// Reads `fd` to its end and closes it; any failure is an error text.
Result<std::string> read_fd(int fd);

// The whole content of a regular file; a directory or any failure is an error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The whole content of a regular file as UTF-8 text. What is not a regular file (a directory, a
// FIFO, a device) is refused without waiting on it; bytes that are not UTF-8 answer
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

// Writes `text` to a temporary file beside `path`, flushes it to disk and renames it over `path`.
Status replace_file(const std::filesystem::path& path, const std::string& text);

// Renames `path` to "<name>.unreadable-<UTC stamp>" beside it; answers the new path.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace quor::core
