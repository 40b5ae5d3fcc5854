#pragma once
// File steps of the runner's two lists: whole-file reads, replacement through a temporary file
// and rename (so a crash mid-write never leaves a torn list), and moving an unreadable file aside.
#include <filesystem>
#include <string>

#include "core/expected.hpp"

namespace quor::background {

// The system's error text in the form the runner shows it: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The whole content of a regular file; a directory or any failure is an error text.
core::Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `text` to a temporary file beside `path`, flushes it to disk and renames it over `path`.
core::Status replace_file(const std::filesystem::path& path, const std::string& text);

// Renames `path` to "<name>.unreadable-<UTC stamp>" beside it; answers the new path.
core::Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace quor::background
