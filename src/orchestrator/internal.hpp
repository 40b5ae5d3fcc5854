#pragma once
// Small helpers private to the agent runtime: OS error texts and path resolution shared by the tools.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/files.hpp"

namespace quor::orchestrator::detail {

inline std::string os_error(int err) { return core::os_error_text(err); }

// core::expand_home against `home` with a lone "~" kept as it is, failing with "Cannot determine
// home directory" when a home is needed and there is none (`home` empty).
core::Result<std::filesystem::path> resolve_tilde(const std::string& path, const std::filesystem::path& home);

// The process's working directory, or the cause text.
core::Result<std::filesystem::path> current_dir();

// Path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& p);

// Replaces the file's content with `content` whole, creating it when missing. Error is the cause text.
core::Status write_whole_file(const std::filesystem::path& p, std::string_view content);

// "{text}{note}" when text is longer than max_bytes, cut back to a whole UTF-8 character.
std::string cap_bytes(const std::string& text, std::size_t max_bytes, const std::string& note);

}  // namespace quor::orchestrator::detail
