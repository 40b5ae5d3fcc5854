#pragma once
// The safety checks that guard the agents' own shell and write tools. Each answers nothing when
// the action is allowed, else the refusal text that goes back to the model as the tool's result.
#include <filesystem>
#include <optional>
#include <string>

#include "core/expected.hpp"

namespace quor::orchestrator {

std::optional<std::string> is_command_safe(const std::string& command);

// `home` is the user's home directory (empty: none, and every write is refused).
std::optional<std::string> is_path_safe_for_write(const std::string& path, const std::filesystem::path& home);

// The real path a write of `path` lands on: "~/" expanded, relative paths against the working
// directory (home when it cannot be read), normalised, and every symbolic link on the way
// resolved, so the check and the write see the same file. Fails with
// "Cannot determine home directory" when there is no home.
core::Result<std::filesystem::path> resolve_write_target(const std::string& path, const std::filesystem::path& home);

}  // namespace quor::orchestrator
