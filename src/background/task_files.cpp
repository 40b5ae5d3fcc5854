#include "background/task_files.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/files.hpp"
#include "core/log.hpp"

namespace quor::background {

namespace fs = std::filesystem;

namespace {

// The most either file may hold, for the reader at start and for every save alike: a save that
// would write more fails and keeps the file as it was, since a start would not take it back.
constexpr std::size_t kListFileLimit = core::kStoreFileLimit;

core::Result<fs::path> known_data_dir(const fs::path& data_dir) {
  if (data_dir.empty()) return core::fail("Cannot determine home directory");
  return data_dir;
}

core::Status create_data_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return core::fail("Cannot create dir: " + core::os_error_text(ec.value()));
  // The data directory holds the user's conversations and memories: owner only.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return core::fail("Cannot create dir: " + core::os_error_text(errno));
  return {};
}

template <class T, class ReadList>
std::vector<T> load_list(const core::Result<fs::path>& path, ReadList read_list) {
  if (!path) return {};
  std::error_code ec;
  auto st = fs::status(*path, ec);
  if (ec || !fs::exists(st)) return {};
  // A file that cannot be read whole (past the cap, a read error) is as unusable as a torn one, and
  // the next save would overwrite it just the same: both are kept aside for the user.
  auto text = core::read_whole_file(*path, kListFileLimit);
  std::string cause;
  if (text) {
    auto list = read_list(*text);
    if (list) return std::move(*list);
    cause = list.error();
  } else {
    cause = text.error();
  }
  // What is not a regular file (a directory, a FIFO) is never written over: saves refuse it.
  if (fs::is_regular_file(st)) {
    if (auto aside = core::move_aside(*path))
      core::log_err("[Quor] Unreadable " + path->filename().string() + " (" + cause + ") moved to " +
                    aside->string());
    else
      core::log_err("[Quor] Unreadable " + path->filename().string() + " (" + cause + ") could not be moved aside: " +
                    aside.error());
  }
  return {};
}

}  // namespace

core::Result<fs::path> tasks_path(const fs::path& data_dir) {
  const fs::path dir = QUOR_TRY(known_data_dir(data_dir));
  std::error_code ec;
  if (!fs::exists(fs::status(dir, ec))) {
    QUOR_TRY(create_data_dir(dir));
  }
  return dir / "background_tasks.json";
}

core::Result<fs::path> results_path(const fs::path& data_dir) {
  const fs::path dir = QUOR_TRY(known_data_dir(data_dir));
  return dir / "background_results.json";
}

namespace {

// Writes one list's file: only a text a start can read back goes out, and a path that cannot be
// had (a data directory that cannot be made) is the save's failure, not a quiet success.
core::Status save_list(const core::Result<fs::path>& path, const std::string& text, const fs::path& data_dir,
                       const std::string& prefix) {
  // Without a home there is no file to keep: the lists live in memory for the session, by design.
  if (data_dir.empty()) return {};
  if (!path) return core::fail(prefix + path.error());
  if (text.size() > kListFileLimit)
    return core::fail(prefix + "the list would take " + std::to_string(text.size()) + " bytes, more than the " +
                      std::to_string(kListFileLimit) + " bytes a file may hold; the file keeps its last saved list");
  QUOR_TRY_PREFIX(prefix, core::replace_file(*path, text, 0600));
  return {};
}

}  // namespace

core::Status save_tasks_to_disk(const std::vector<BackgroundTask>& tasks, const fs::path& data_dir) {
  return save_list(tasks_path(data_dir), to_file_text(tasks), data_dir, "Failed to save tasks: ");
}

core::Status save_results_to_disk(const std::vector<TaskResult>& results, const fs::path& data_dir) {
  return save_list(results_path(data_dir), to_file_text(results), data_dir, "Failed to save results: ");
}

std::vector<BackgroundTask> load_tasks_from_disk(const fs::path& data_dir) {
  return load_list<BackgroundTask>(tasks_path(data_dir), read_task_list);
}

std::vector<TaskResult> load_results_from_disk(const fs::path& data_dir) {
  return load_list<TaskResult>(results_path(data_dir), read_result_list);
}

}  // namespace quor::background
