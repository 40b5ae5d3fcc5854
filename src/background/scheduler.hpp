#pragma once
// The runner loop: every tick it copies the task list, runs the enabled tasks that are due one
// after another and records each run. execute_task runs one task's actions in order.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "background/actions.hpp"
#include "background/records.hpp"
#include "core/guarded.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"

namespace quor::background {

using TaskList = core::Guarded<std::vector<BackgroundTask>>;
using ResultList = core::Guarded<std::vector<TaskResult>>;
using MonotonicTime = std::chrono::steady_clock::time_point;

// What a run needs besides the task: the wall clock (ids, time stamps, due-ness), the actions'
// settings, the user's home (the actions' "~/" is it) and its data folder ~/.quor (the runner's
// files are there). Empty: there is no home, and the lists live in memory only.
struct RunnerOptions {
  const core::Clock* clock = &core::system_clock();  // must outlive the runner
  ActionOptions actions;
  std::filesystem::path home;
  std::filesystem::path data_dir;
};

struct LoopOptions {
  std::chrono::milliseconds tick{30000};
  // The clock of the run record; the steady clock when empty.
  std::function<MonotonicTime()> monotonic;
};

// When the loop last started each task, by id. Lives in memory only, never loses an entry.
using RunRecord = std::map<std::string, MonotonicTime>;

inline constexpr std::chrono::seconds kDailyRepeatGuard{120};

// Whether the loop runs `task` at a pass at wall time `now` / monotonic `mono` (enabled or not).
bool is_due(const BackgroundTask& task, const RunRecord& record, core::SystemTime now, MonotonicTime mono);

// Runs the task's actions in order (a failure does not stop the later ones) and builds its result;
// its commands are registered in `running` while they run.
TaskResult execute_task(const BackgroundTask& task, const RunnerOptions& options, RunningCommands& running);

// Records a finished run: last_run/last_result of the first task with that id (the tasks file is
// rewritten also when none matched), then the result is appended and the results file rewritten.
// Answers the first save's error. The run is kept in memory even then: it did happen, its result
// is what the user should see in the briefing, and the next save that succeeds stores it.
core::Status record_run(TaskList& tasks, ResultList& results, const TaskResult& result,
                        const std::filesystem::path& data_dir);

class RunnerLoop {
 public:
  RunnerLoop(std::shared_ptr<TaskList> tasks, std::shared_ptr<ResultList> results, RunnerOptions options,
             LoopOptions loop, std::shared_ptr<RunningCommands> running);

  // One pass over a copy of the task list: each due task is marked in the run record, announced,
  // run and recorded before the next one is looked at. Not to be called from two threads at once.
  void run_pass();

  // Prints the start line, then sleeps a tick before every pass, forever. The passes run on the
  // runtime's blocking pool (task actions wait on children and the network).
  static void start(std::shared_ptr<RunnerLoop> loop, core::Runtime& runtime);

  const RunRecord& run_record() const { return record_; }

 private:
  MonotonicTime mono_now() const;

  std::shared_ptr<TaskList> tasks_;
  std::shared_ptr<ResultList> results_;
  RunnerOptions options_;
  LoopOptions loop_;
  std::shared_ptr<RunningCommands> running_;
  RunRecord record_;
};

}  // namespace quor::background
