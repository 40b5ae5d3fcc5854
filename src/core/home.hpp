#pragma once
// The user's home directory: HOME when set and non-empty, else the account record.
#include <filesystem>
#include <optional>

namespace quor::core {

std::optional<std::filesystem::path> home_dir();

// Expands a leading "~/" (or a lone "~") to the home directory; other paths are returned unchanged.
// Empty optional when the path needs a home and there is none.
std::optional<std::filesystem::path> expand_home(const std::string& path);

// Test hook: while set, home_dir() answers "no home" whatever the environment says.
void set_no_home_for_tests(bool no_home);

}  // namespace quor::core
