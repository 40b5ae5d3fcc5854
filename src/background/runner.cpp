#include "background/runner.hpp"

#include <cstdio>

namespace quor::background {

namespace fs = std::filesystem;

namespace {

std::uint64_t epoch_nanos(core::SystemTime t) {
  auto d = t.time_since_epoch();
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

}  // namespace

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
  tasks_ = std::make_shared<TaskList>(load_tasks_from_disk(options_.data_dir));
  results_ = std::make_shared<ResultList>(load_results_from_disk(options_.data_dir));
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
