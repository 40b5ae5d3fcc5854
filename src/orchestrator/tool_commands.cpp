#include "orchestrator/tool_commands.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/command_check.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "orchestrator/internal.hpp"

namespace quor::orchestrator {

namespace fs = std::filesystem;

namespace {

core::Result<fs::path> resolve_or_cwd(const std::optional<std::string>& path, const fs::path& home) {
  if (!path) {
    return QUOR_TRY_PREFIX("Cannot get cwd: ", detail::current_dir());
  }
  return detail::resolve_tilde(*path, home);
}

}  // namespace

namespace detail {

tl::expected<std::vector<DirEntryInfo>, ListError> list_directory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return tl::unexpected(ListError{true, os_error(errno)});
  std::vector<DirEntryInfo> out;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;  // end, or an entry that cannot be read: nothing more to list
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = dir + "/" + std::string(name);
    struct stat st {};
    bool have_stat = ::lstat(full.c_str(), &st) == 0;
    int stat_err = errno;
    bool is_dir;
    if (e->d_type != DT_UNKNOWN) {
      is_dir = e->d_type == DT_DIR;
    } else if (have_stat) {
      is_dir = S_ISDIR(st.st_mode);
    } else {
      ::closedir(d);
      return tl::unexpected(ListError{false, os_error(stat_err)});
    }
    DirEntryInfo info;
    info.name = core::utf8_lossy(name);
    info.is_dir = is_dir;
    info.size = have_stat ? static_cast<std::uintmax_t>(st.st_size) : 0;
    out.push_back(std::move(info));
  }
  ::closedir(d);
  return out;
}

}  // namespace detail

core::Result<std::string> tool_read_file(const std::string& path, const fs::path& home) {
  const fs::path resolved = QUOR_TRY(detail::resolve_tilde(path, home));
  auto text = core::read_text_file(resolved, core::kToolFileLimit);
  if (!text) return core::fail("Cannot read " + detail::path_text(resolved) + ": " + text.error());
  return *text;
}

core::Result<std::string> tool_write_file(const std::string& path, const std::string& content, const fs::path& home) {
  const fs::path resolved = QUOR_TRY(detail::resolve_tilde(path, home));
  auto written = detail::write_whole_file(resolved, content);
  if (!written) return core::fail("Cannot write " + detail::path_text(resolved) + ": " + written.error());
  return "Written " + std::to_string(content.size()) + " bytes to " + detail::path_text(resolved);
}

core::Result<std::string> tool_list_files(const std::optional<std::string>& directory, const fs::path& home) {
  const fs::path resolved = QUOR_TRY(resolve_or_cwd(directory, home));
  std::string dir = resolved.native();
  auto entries = detail::list_directory(dir);
  if (!entries) {
    if (entries.error().open_failed) {
      return core::fail("Cannot read directory " + detail::path_text(resolved) + ": " + entries.error().cause);
    }
    return core::fail(entries.error().cause);
  }
  std::vector<std::string> lines;
  lines.reserve(entries->size());
  for (const auto& e : *entries) {
    if (e.is_dir) {
      lines.push_back("\xF0\x9F\x93\x81 " + e.name + " (dir)");
    } else {
      lines.push_back("\xF0\x9F\x93\x84 " + e.name + " (" + std::to_string(e.size) + " bytes)");
    }
  }
  std::sort(lines.begin(), lines.end());
  return core::join_lines(lines);
}

core::Result<std::string> tool_search_code(const std::string& query, const std::optional<std::string>& file_pattern) {
  core::ProcessOptions options;
  options.argv = {"grep", "-rn", "--color=never", "--max-count=50"};
  if (file_pattern) options.argv.push_back("--include=" + *file_pattern);
  // "-e" keeps a query that begins with "-" a pattern rather than an option.
  options.argv.push_back("-e");
  options.argv.push_back(query);
  options.argv.push_back(".");
  options.stdin_data = "";
  const core::ProcessOutput out = QUOR_TRY_PREFIX("Search error: ", core::run_process(options));
  std::string text = out.stdout_text();
  if (text.empty()) return std::string("No matches found.");
  return text;
}

core::Result<std::string> tool_git_status(const std::optional<std::string>& path, const fs::path& home) {
  const fs::path resolved = QUOR_TRY(resolve_or_cwd(path, home));
  std::error_code ec;
  auto st = fs::status(resolved, ec);
  if (ec || !fs::exists(st)) return core::fail("Git error: " + detail::os_error(ENOENT));
  if (!fs::is_directory(st)) return core::fail("Git error: " + detail::os_error(ENOTDIR));
  core::ProcessOptions options;
  options.argv = {"git", "status", "--porcelain", "-b"};
  options.cwd = resolved.native();
  options.stdin_data = "";
  const core::ProcessOutput out = QUOR_TRY_PREFIX("Git error: ", core::run_process(options));
  return out.stdout_text();
}

std::optional<std::string> run_command_refusal(std::string_view command) {
  // Only the five destructive patterns and sudo/su, read as the shell reads the line (spacing, case,
  // quoting, continued lines and segments cannot hide them). The agent tools' longer list is not
  // applied: the page's own tools read /etc/hosts or pipe a download into python.
  if (auto refusal = core::check_destructive_line(command)) return "Blocked dangerous command: " + refusal->what;
  return std::nullopt;
}

core::Result<std::string> tool_run_command(const std::string& command, std::chrono::milliseconds timeout) {
  if (auto refusal = run_command_refusal(command)) return core::fail(std::move(*refusal));
  try {
    core::ProcessOptions options;
    options.argv = {"sh", "-c", command};
    options.stdin_data = "";
    options.timeout = timeout;
    auto out = core::run_process(options);
    if (!out) {
      if (out.error().kind == core::ProcessErrorKind::TimedOut) {
        return core::fail(
            "Command timed out after 60s. Long-running commands (tail -f, interactive prompts) are not supported.");
      }
      return core::fail("Failed to execute: " + out.error().message);
    }
    if (!out->success()) {
      // Standard error untrimmed, as the shell gave it; its exit status when it said nothing.
      std::string err = out->stderr_text();
      if (err.empty()) err = out->exit_text();
      return core::fail("Command failed:\n" + out->stdout_text() + "\n" + err);
    }
    return out->stdout_text();
  } catch (const std::exception& e) {
    return core::fail(std::string("Thread join error: ") + e.what());
  }
}

}  // namespace quor::orchestrator
