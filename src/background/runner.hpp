#pragma once
// TaskRunner: the background runner's shared state, the task list and the list of results not
// yet taken, each behind its own lock and mirrored in a JSON file under ~/.quor.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "background/records.hpp"
#include "background/scheduler.hpp"
#include "background/task_files.hpp"
#include "core/expected.hpp"
#include "core/runtime.hpp"

namespace quor::background {

// The id of a task added without one, from n = nanoseconds since the epoch: 8-4-4-4-12 hex digits.
std::string generate_task_id(std::uint64_t n);

class TaskRunner {
 public:
  // Loads both files. A file that is missing gives an empty list; one that exists but cannot be
  // read as its list gives an empty list and is first moved aside, so no later save destroys it.
  explicit TaskRunner(RunnerOptions options = {});

  // Gives an empty id a generated one, appends the task and saves; answers the id. The changes
  // below take effect in memory only when their save succeeded; otherwise the list stays as it
  // was and the save's error is the answer.
  core::Result<std::string> add_task(BackgroundTask task);
  // Removes every task with this id; saves also when none matched.
  core::Status remove_task(const std::string& id);
  // Sets `enabled` of the first task with this id; saves also when none matched.
  core::Status toggle_task(const std::string& id, bool enabled);
  std::vector<BackgroundTask> get_tasks() const;
  // The waiting results, after which the list and its file are emptied. When the emptied file
  // cannot be saved the results stay waiting and the save's error is the answer.
  core::Result<std::vector<TaskResult>> get_briefing();
  std::vector<TaskResult> get_briefing_peek() const;
  // Runs the first task with this id at once, whether enabled or not, and records the run;
  // "Task not found: <id>" when there is none. Leaves the loop's run record alone. A run whose
  // record cannot be saved answers the save's error (see record_run).
  core::Result<TaskResult> run_task(const std::string& id);

  // Starts the runner loop on the runtime with references to both lists; returns at once.
  void start(core::Runtime& runtime, LoopOptions loop = {});

  // Ends the commands that this runner's tasks still run and refuses new ones (for quitting).
  void end_running_commands(std::chrono::milliseconds grace = std::chrono::milliseconds(2000)) {
    running_->end_all(grace);
  }
  // Shared with the loop, whose passes register their commands there too.
  const std::shared_ptr<RunningCommands>& running_commands() const { return running_; }

  const std::shared_ptr<TaskList>& tasks() const { return tasks_; }
  const std::shared_ptr<ResultList>& results() const { return results_; }
  const RunnerOptions& options() const { return options_; }

 private:
  RunnerOptions options_;
  std::shared_ptr<TaskList> tasks_;
  std::shared_ptr<ResultList> results_;
  std::shared_ptr<RunningCommands> running_ = std::make_shared<RunningCommands>();
};

}  // namespace quor::background
