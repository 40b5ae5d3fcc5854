#include "background/scheduler.hpp"

#include <ctime>
#include <limits>

#include "background/task_files.hpp"
#include "background/time_text.hpp"
#include "core/log.hpp"

namespace quor::background {

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

std::uint64_t whole_seconds_since(MonotonicTime then, MonotonicTime now) {
  if (now <= then) return 0;
  return static_cast<std::uint64_t>(duration_cast<seconds>(now - then).count());
}

}  // namespace

bool is_due(const BackgroundTask& task, const RunRecord& record, core::SystemTime now, MonotonicTime mono) {
  auto entry = record.find(task.id);
  const bool ran = entry != record.end();
  return std::visit(
      [&](const auto& s) -> bool {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, TaskSchedule::Once>) {
          if (ran) return false;
          auto at = parse_once_at(s.at);
          if (!at) return false;
          // A run finished at or after its time was this task's one run, also before a restart.
          if (task.last_run) {
            if (auto last = parse_rfc3339(*task.last_run); last && *last >= *at) return false;
          }
          return now >= *at;
        } else if constexpr (std::is_same_v<S, TaskSchedule::Daily>) {
          std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<seconds>(now));
          std::tm local{};
          localtime_r(&t, &local);
          bool matches = local.tm_hour == s.hour && local.tm_min == s.minute;
          if (!matches) return false;
          if (!ran) return true;
          return whole_seconds_since(entry->second, mono) >= static_cast<std::uint64_t>(kDailyRepeatGuard.count());
        } else {
          if (!ran) return true;
          // A number of minutes too large to count in seconds never comes round again.
          if (s.minutes > std::numeric_limits<std::uint64_t>::max() / 60) return false;
          return whole_seconds_since(entry->second, mono) >= s.minutes * 60;
        }
      },
      task.schedule.value);
}

TaskResult execute_task(const BackgroundTask& task, const RunnerOptions& options, RunningCommands& running) {
  TaskResult result;
  result.task_id = task.id;
  result.task_name = task.name;
  bool all_ok = true;
  std::size_t failed = 0;
  for (const auto& action : task.actions) {
    const TaskAction run = options.actions.action_to_run ? options.actions.action_to_run(task, action) : action;
    ActionResult r = execute_action(run, options.home, options.actions, running);
    if (!r.success) {
      all_ok = false;
      ++failed;
    }
    result.details.push_back(std::move(r));
  }
  const std::size_t count = task.actions.size();
  result.summary = all_ok ? task.name + ": all " + std::to_string(count) + " actions completed successfully"
                          : task.name + ": " + std::to_string(failed) + " of " + std::to_string(count) + " actions failed";
  const core::Clock* clock = options.clock ? options.clock : &core::system_clock();
  result.timestamp = result_timestamp(clock->now());
  result.success = all_ok;
  return result;
}

core::Status record_run(TaskList& tasks, ResultList& results, const TaskResult& result,
                        const std::filesystem::path& data_dir) {
  core::Status saved_tasks = tasks.with_ignoring_poison([&](std::vector<BackgroundTask>& list) {
    for (auto& t : list) {
      if (t.id == result.task_id) {
        t.last_run = result.timestamp;
        t.last_result = result.success ? "success" : "failed";
        break;
      }
    }
    return save_tasks_to_disk(list, data_dir);
  });
  core::Status saved_results = results.with_ignoring_poison([&](std::vector<TaskResult>& list) {
    list.push_back(result);
    return save_results_to_disk(list, data_dir);
  });
  return saved_tasks ? saved_results : saved_tasks;
}

RunnerLoop::RunnerLoop(std::shared_ptr<TaskList> tasks, std::shared_ptr<ResultList> results, RunnerOptions options,
                       LoopOptions loop, std::shared_ptr<RunningCommands> running)
    : tasks_(std::move(tasks)),
      results_(std::move(results)),
      options_(std::move(options)),
      loop_(std::move(loop)),
      running_(std::move(running)) {
  if (!options_.clock) options_.clock = &core::system_clock();
}

MonotonicTime RunnerLoop::mono_now() const {
  return loop_.monotonic ? loop_.monotonic() : std::chrono::steady_clock::now();
}

void RunnerLoop::run_pass() {
  auto copy = tasks_->with_ignoring_poison([](std::vector<BackgroundTask>& list) { return list; });
  for (const auto& task : copy) {
    if (!task.enabled) continue;
    if (!is_due(task, record_, options_.clock->now(), mono_now())) continue;
    record_[task.id] = mono_now();
    core::log_out("[Quor] Running background task: " + task.name);
    TaskResult result = execute_task(task, options_, *running_);
    if (auto saved = record_run(*tasks_, *results_, result, options_.data_dir); !saved)
      core::log_err("[Quor] Background task " + task.name + ": " + saved.error());
  }
}

void RunnerLoop::start(std::shared_ptr<RunnerLoop> loop, core::Runtime& runtime) {
  runtime.repeat_every("[Quor] Background task runner started", loop->loop_.tick, [loop] { loop->run_pass(); },
                       "[Quor] Background pass failed: ");
}

}  // namespace quor::background
