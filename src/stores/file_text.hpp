#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace quor::stores {

// The whole file as text, or nothing when it cannot be read (missing, a directory, no
// permission) or is not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace quor::stores
