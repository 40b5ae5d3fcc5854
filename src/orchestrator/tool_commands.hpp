#pragma once
// The file, shell and git operations the web interface calls as commands (and the relay calls
// directly for remote requests). They answer failures as error texts; their output is neither
// trimmed nor capped.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace quor::orchestrator {

inline constexpr std::chrono::milliseconds kToolCommandTimeout{60000};

// `home` is what a leading "~/" of a path stands for (empty: there is no home, and such a path
// fails with "Cannot determine home directory").
core::Result<std::string> tool_read_file(const std::string& path, const std::filesystem::path& home);
core::Result<std::string> tool_write_file(const std::string& path, const std::string& content,
                                          const std::filesystem::path& home);
core::Result<std::string> tool_list_files(const std::optional<std::string>& directory, const std::filesystem::path& home);
core::Result<std::string> tool_search_code(const std::string& query, const std::optional<std::string>& file_pattern);
core::Result<std::string> tool_git_status(const std::optional<std::string>& path, const std::filesystem::path& home);
// tool_run_command's refusal of a line ("Blocked dangerous command: <what>"), decided before
// anything runs; nothing when the line may run.
std::optional<std::string> run_command_refusal(std::string_view command);
// Blocks the calling thread until the shell line ends or `timeout` passes (the child's process
// group is then killed). Call it from a blocking-pool thread, never from a task-pool thread.
core::Result<std::string> tool_run_command(const std::string& command,
                                           std::chrono::milliseconds timeout = kToolCommandTimeout);

namespace detail {

struct DirEntryInfo {
  std::string name;  // UTF-8 with replacement
  bool is_dir = false;
  std::uintmax_t size = 0;
};
// The entries of a directory, without following symbolic links. Errors: "dir" for a directory
// that cannot be opened (the cause filled into `cause`), or the bare cause of an entry whose type
// cannot be read.
struct ListError {
  bool open_failed;
  std::string cause;
};
tl::expected<std::vector<DirEntryInfo>, ListError> list_directory(const std::string& dir);

}  // namespace detail

}  // namespace quor::orchestrator
