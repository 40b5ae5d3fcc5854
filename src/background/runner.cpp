#include "background/runner.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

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

std::uint64_t epoch_nanos(core::SystemTime t) {
  auto d = t.time_since_epoch();
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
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

std::string generate_task_id(std::uint64_t n) {
  const std::uint64_t l = n * 6364136223846793005ULL + 1442695040888963407ULL;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-4%03llx-%04llx-%012llx",
                static_cast<unsigned long long>(n & 0xFFFFFFFFULL),
                static_cast<unsigned long long>((n >> 32) & 0xFFFFULL),
                static_cast<unsigned long long>(l & 0xFFFULL),
                static_cast<unsigned long long>(0x8000ULL | ((l >> 12) & 0x3FFFULL)),
                static_cast<unsigned long long>(l >> 26));
  return buf;
}

TaskRunner::TaskRunner(RunnerOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = &core::system_clock();
  tasks_ = std::make_shared<TaskList>(load_list<BackgroundTask>(tasks_path(options_.data_dir), read_task_list));
  results_ = std::make_shared<ResultList>(load_list<TaskResult>(results_path(options_.data_dir), read_result_list));
}

namespace {

// Applies `change` to a copy of the list and saves it; the list takes the copy only when the save
// succeeded, so memory never holds what a restart would lose.
template <class Change>
core::Status change_tasks(TaskList& list, const fs::path& data_dir, Change change) {
  return list.with_ignoring_poison([&](std::vector<BackgroundTask>& tasks) -> core::Status {
    std::vector<BackgroundTask> next = tasks;
    change(next);
    QUOR_TRY(save_tasks_to_disk(next, data_dir));
    tasks = std::move(next);
    return {};
  });
}

}  // namespace

core::Result<std::string> TaskRunner::add_task(BackgroundTask task) {
  if (task.id.empty()) task.id = generate_task_id(epoch_nanos(options_.clock->now()));
  std::string id = task.id;
  QUOR_TRY(change_tasks(*tasks_, options_.data_dir, [&](std::vector<BackgroundTask>& tasks) { tasks.push_back(std::move(task)); }));
  return id;
}

core::Status TaskRunner::remove_task(const std::string& id) {
  return change_tasks(*tasks_, options_.data_dir, [&](std::vector<BackgroundTask>& tasks) {
    std::erase_if(tasks, [&](const BackgroundTask& t) { return t.id == id; });
  });
}

core::Status TaskRunner::toggle_task(const std::string& id, bool enabled) {
  return change_tasks(*tasks_, options_.data_dir, [&](std::vector<BackgroundTask>& tasks) {
    for (auto& t : tasks) {
      if (t.id == id) {
        t.enabled = enabled;
        break;
      }
    }
  });
}

std::vector<BackgroundTask> TaskRunner::get_tasks() const {
  return tasks_->with_ignoring_poison([](std::vector<BackgroundTask>& tasks) { return tasks; });
}

core::Result<std::vector<TaskResult>> TaskRunner::get_briefing() {
  return results_->with_ignoring_poison([this](std::vector<TaskResult>& results) -> core::Result<std::vector<TaskResult>> {
    // Results that stay in the file would come back after a restart: they are handed out only
    // once the emptied list is stored.
    QUOR_TRY(save_results_to_disk({}, options_.data_dir));
    std::vector<TaskResult> taken = std::move(results);
    results.clear();
    return taken;
  });
}

std::vector<TaskResult> TaskRunner::get_briefing_peek() const {
  return results_->with_ignoring_poison([](std::vector<TaskResult>& results) { return results; });
}

core::Result<TaskResult> TaskRunner::run_task(const std::string& id) {
  auto copy = tasks_->with_ignoring_poison([&](std::vector<BackgroundTask>& tasks) -> std::optional<BackgroundTask> {
    for (const auto& t : tasks)
      if (t.id == id) return t;
    return std::nullopt;
  });
  if (!copy) return core::fail("Task not found: " + id);
  TaskResult result = execute_task(*copy, options_, *running_);
  QUOR_TRY(record_run(*tasks_, *results_, result, options_.data_dir));
  return result;
}

void TaskRunner::start(core::Runtime& runtime, LoopOptions loop) {
  RunnerLoop::start(std::make_shared<RunnerLoop>(tasks_, results_, options_, std::move(loop), running_), runtime);
}

}  // namespace quor::background
