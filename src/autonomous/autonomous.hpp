#pragma once
// The autonomous task queue in ~/.quor/autonomous.db: goals the assistant works on by itself and
// checkpoints of its progress. The store only keeps them; the runner lives in the web interface.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"
#include "core/data_db.hpp"

namespace quor::autonomous {

// One task row. Times are Unix epoch milliseconds.
struct AutonomousTask {
  std::string id;
  std::string goal;
  std::string status;  // "queued", "running", "done", "failed" ("paused" counts as waiting)
  std::int64_t priority = 5;
  std::optional<std::string> context;
  std::optional<std::string> result;
  std::int64_t step_count = 0;
  std::int64_t max_steps = 50;
  std::optional<std::int64_t> budget_ms;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> finished_at;
  std::optional<std::string> session_id;
};

// The thirteen keys in the record's field order, null for an absent value.
QUOR_RECORD_FORM(AutonomousTask, core::field("id", &R::id), core::field("goal", &R::goal),
                 core::field("status", &R::status), core::field("priority", &R::priority),
                 core::field("context", &R::context), core::field("result", &R::result),
                 core::field("step_count", &R::step_count), core::field("max_steps", &R::max_steps),
                 core::field("budget_ms", &R::budget_ms), core::field("created_at", &R::created_at),
                 core::field("started_at", &R::started_at), core::field("finished_at", &R::finished_at),
                 core::field("session_id", &R::session_id))
ordered_json to_json(const AutonomousTask& task);

// The queue's file and the connection it keeps (write-ahead log, foreign keys on).
class TaskQueue {
 public:
  // `data_dir` (~/.quor) empty: there is no home directory.
  explicit TaskQueue(const std::filesystem::path& data_dir);

  // ~/.quor/autonomous.db, switched to write-ahead logging. Fails with
  // "Cannot determine home directory", "Autonomous DB error: {}" or "WAL error: {}".
  core::Result<core::DataDb::Lease> db() { return db_.lease(); }

 private:
  core::DataDb db_;
};

// Creates the two tables and their indexes when missing. Called at start-up and by the set-up
// hook, which print a failure and go on. Fails with the opener's errors or "Schema error: {}".
core::Status autonomous_init(TaskQueue& queue);

struct NewTask {
  std::string goal;
  std::optional<std::int64_t> max_steps;  // 50 when absent
  std::optional<std::int64_t> budget_ms;
  std::optional<std::string> session_id;
  std::optional<std::string> context;
  std::optional<std::int64_t> priority;  // 5 when absent
};

// Answers the new task's id (16 lower-case hexadecimal digits).
core::Result<std::string> queue_task(TaskQueue& queue, const NewTask& task);
// Queued, running and paused tasks, by priority and then queuing time.
core::Result<std::vector<AutonomousTask>> get_queue(TaskQueue& queue);
// Done and failed tasks, most recently finished first; 20 when absent, a negative limit means all.
core::Result<std::vector<AutonomousTask>> get_history(TaskQueue& queue, std::optional<std::int64_t> limit);
// Marks the task running at `step`, adds the checkpoint and keeps the task's 10 highest steps.
core::Status checkpoint(TaskQueue& queue, const std::string& task_id, std::int64_t step,
                        const std::string& messages, const std::optional<std::string>& tool_summary);
core::Status mark_done(TaskQueue& queue, const std::string& task_id, const std::string& result);
core::Status mark_failed(TaskQueue& queue, const std::string& task_id, const std::string& reason);
// Only a queued or paused task is cancelled; any other is left alone.
core::Status cancel_task(TaskQueue& queue, const std::string& task_id);
// The messages of the task's newest checkpoint, or nothing when it has none.
core::Result<std::optional<std::string>> resume_task(TaskQueue& queue, const std::string& task_id);

}  // namespace quor::autonomous
