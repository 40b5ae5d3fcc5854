#include "autonomous/autonomous.hpp"

#include "core/text.hpp"

namespace quor::autonomous {

namespace {

#define QUOR_NOW_MS "(CAST(strftime('%s','now') AS INTEGER) * 1000)"

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS quor_autonomous_tasks ("
    "id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(8)))), "
    "goal TEXT NOT NULL, "
    "status TEXT NOT NULL DEFAULT 'queued', "
    "priority INTEGER NOT NULL DEFAULT 5, "
    "context TEXT, "
    "result TEXT, "
    "step_count INTEGER NOT NULL DEFAULT 0, "
    "max_steps INTEGER NOT NULL DEFAULT 50, "
    "budget_ms INTEGER, "
    "created_at INTEGER DEFAULT " QUOR_NOW_MS ", "
    "started_at INTEGER, "
    "finished_at INTEGER, "
    "session_id TEXT);"
    "CREATE TABLE IF NOT EXISTS quor_task_checkpoints ("
    "id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(8)))), "
    "task_id TEXT NOT NULL REFERENCES quor_autonomous_tasks(id) ON DELETE CASCADE, "
    "step INTEGER NOT NULL, "
    "messages TEXT NOT NULL, "
    "tool_summary TEXT, "
    "saved_at INTEGER DEFAULT " QUOR_NOW_MS ");"
    "CREATE INDEX IF NOT EXISTS idx_tasks_status ON quor_autonomous_tasks (status, priority);"
    "CREATE INDEX IF NOT EXISTS idx_checkpoints_task ON quor_task_checkpoints (task_id, step DESC);";

constexpr const char* kTaskColumns =
    "SELECT id, goal, status, priority, context, result, step_count, max_steps, budget_ms, created_at, "
    "started_at, finished_at, session_id FROM quor_autonomous_tasks ";

core::SqlValue opt_value(const std::optional<std::string>& v) {
  if (!v) return std::monostate{};
  return *v;
}
core::SqlValue opt_value(const std::optional<std::int64_t>& v) {
  if (!v) return std::monostate{};
  return *v;
}

// Answers are JSON text, so a stored value that is not UTF-8 cannot be answered.
core::SqlResult<std::optional<std::string>> utf8_text(const core::Statement& stmt, int col, bool nullable) {
  auto value = nullable ? stmt.read_optional_text(col) : stmt.read_text(col).map([](std::string v) {
    return std::optional<std::string>(std::move(v));
  });
  if (value && *value && core::utf8_lossy(**value) != **value)
    return tl::unexpected(core::SqlError{
        SQLITE_MISMATCH, "Conversion error from type Text at index: " + std::to_string(col) + ", invalid utf-8"});
  return value;
}

// Reads a row column by column; the first column that cannot be read is the row's error.
class TaskRow {
 public:
  explicit TaskRow(const core::Statement& stmt) : stmt_(stmt) {}
  std::string text(int col) { return take(utf8_text(stmt_, col, false)).value_or(""); }
  std::optional<std::string> optional_text(int col) { return take(utf8_text(stmt_, col, true)); }
  std::int64_t integer(int col) { return take(stmt_.read_int64(col)); }
  std::optional<std::int64_t> optional_integer(int col) { return take(stmt_.read_optional_int64(col)); }
  const std::string& error() const { return error_; }

 private:
  template <class T>
  T take(core::SqlResult<T> value) {
    if (value) return std::move(*value);
    if (error_.empty()) error_ = value.error().message;
    return T{};
  }
  const core::Statement& stmt_;
  std::string error_;
};

core::Result<AutonomousTask> read_task(const core::Statement& stmt) {
  TaskRow r(stmt);
  AutonomousTask t;
  t.id = r.text(0);
  t.goal = r.text(1);
  t.status = r.text(2);
  t.priority = r.integer(3);
  t.context = r.optional_text(4);
  t.result = r.optional_text(5);
  t.step_count = r.integer(6);
  t.max_steps = r.integer(7);
  t.budget_ms = r.optional_integer(8);
  t.created_at = r.integer(9);
  t.started_at = r.optional_integer(10);
  t.finished_at = r.optional_integer(11);
  t.session_id = r.optional_text(12);
  if (!r.error().empty()) return core::fail(r.error());
  return t;
}

core::Result<std::vector<AutonomousTask>> select_tasks(TaskQueue& queue, const std::string& tail,
                                                       const std::optional<std::int64_t>& limit) {
  auto db = QUOR_TRY(queue.db());
  auto stmt = QUOR_TRY_PREFIX("Query error: ", db->prepare(std::string(kTaskColumns) + tail));
  if (limit) QUOR_TRY_PREFIX("Row error: ", stmt.bind(1, *limit));

  std::vector<AutonomousTask> tasks;
  while (QUOR_TRY_PREFIX("Collect error: ", stmt.step()))
    tasks.push_back(QUOR_TRY_PREFIX("Collect error: ", read_task(stmt)));
  return tasks;
}

core::Status run_step(TaskQueue& queue, const std::string& word, const std::string& sql,
                      const std::vector<core::SqlValue>& params) {
  auto db = QUOR_TRY(queue.db());
  QUOR_TRY_PREFIX(word + " error: ", db->run(sql, params));
  return {};
}

}  // namespace

ordered_json to_json(const AutonomousTask& t) { return core::write_record(t); }

namespace {

core::DataDbOptions queue_db_options() {
  core::DataDbOptions options;
  options.file_name = "autonomous.db";
  options.error_prefix = "Autonomous DB error";
  // Kept open: reopening a write-ahead-log file after its last connection closed costs a
  // checkpoint and the log's re-creation.
  options.write_ahead_log = true;
  return options;
}

}  // namespace

TaskQueue::TaskQueue(const std::filesystem::path& data_dir) : db_(data_dir, queue_db_options()) {}

core::Status autonomous_init(TaskQueue& queue) {
  auto db = QUOR_TRY(queue.db());
  QUOR_TRY_PREFIX("Schema error: ", db->exec(kSchema));
  return {};
}

core::Result<std::string> queue_task(TaskQueue& queue, const NewTask& task) {
  auto db = QUOR_TRY(queue.db());
  QUOR_TRY_PREFIX("Insert error: ",
                  db->run("INSERT INTO quor_autonomous_tasks (goal, max_steps, budget_ms, session_id, context, priority) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                          {task.goal, task.max_steps.value_or(50), opt_value(task.budget_ms),
                           opt_value(task.session_id), opt_value(task.context), task.priority.value_or(5)}));

  constexpr const char* kIdFetch = "ID fetch error: ";
  auto stmt = QUOR_TRY_PREFIX(kIdFetch, db->prepare("SELECT id FROM quor_autonomous_tasks WHERE rowid = last_insert_rowid()"));
  if (!QUOR_TRY_PREFIX(kIdFetch, stmt.step())) return core::fail("ID fetch error: Query returned no rows");
  return QUOR_TRY_PREFIX(kIdFetch, stmt.read_text(0));
}

core::Result<std::vector<AutonomousTask>> get_queue(TaskQueue& queue) {
  return select_tasks(queue,
                      "WHERE status IN ('queued', 'running', 'paused') ORDER BY priority ASC, created_at ASC",
                      std::nullopt);
}

core::Result<std::vector<AutonomousTask>> get_history(TaskQueue& queue, std::optional<std::int64_t> limit) {
  return select_tasks(queue, "WHERE status IN ('done', 'failed') ORDER BY finished_at DESC LIMIT ?1",
                      limit.value_or(20));
}

core::Status checkpoint(TaskQueue& queue, const std::string& task_id, std::int64_t step, const std::string& messages,
                        const std::optional<std::string>& tool_summary) {
  auto db = QUOR_TRY(queue.db());
  // Three statements, each committing on its own: a failing later step leaves the earlier ones.
  QUOR_TRY_PREFIX("Update error: ", db->run("UPDATE quor_autonomous_tasks SET status = 'running', step_count = ?2, "
                                            "started_at = COALESCE(started_at, " QUOR_NOW_MS ") WHERE id = ?1",
                                            {task_id, step}));
  QUOR_TRY_PREFIX("Checkpoint error: ",
                  db->run("INSERT OR IGNORE INTO quor_task_checkpoints (task_id, step, messages, tool_summary) "
                          "VALUES (?1, ?2, ?3, ?4)",
                          {task_id, step, messages, opt_value(tool_summary)}));
  QUOR_TRY_PREFIX("Prune error: ",
                  db->run("DELETE FROM quor_task_checkpoints WHERE task_id = ?1 AND id NOT IN "
                          "(SELECT id FROM quor_task_checkpoints WHERE task_id = ?1 ORDER BY step DESC LIMIT 10)",
                          {task_id}));
  return {};
}

core::Status mark_done(TaskQueue& queue, const std::string& task_id, const std::string& result) {
  return run_step(queue, "Update",
                  "UPDATE quor_autonomous_tasks SET status = 'done', result = ?2, finished_at = " QUOR_NOW_MS
                  " WHERE id = ?1",
                  {task_id, result});
}

core::Status mark_failed(TaskQueue& queue, const std::string& task_id, const std::string& reason) {
  return run_step(queue, "Update",
                  "UPDATE quor_autonomous_tasks SET status = 'failed', result = ?2, finished_at = " QUOR_NOW_MS
                  " WHERE id = ?1",
                  {task_id, reason});
}

core::Status cancel_task(TaskQueue& queue, const std::string& task_id) {
  return run_step(queue, "Cancel",
                  "UPDATE quor_autonomous_tasks SET status = 'failed', result = 'Cancelled by user', "
                  "finished_at = " QUOR_NOW_MS " WHERE id = ?1 AND status IN ('queued', 'paused')",
                  {task_id});
}

core::Result<std::optional<std::string>> resume_task(TaskQueue& queue, const std::string& task_id) {
  auto db = QUOR_TRY(queue.db());
  constexpr const char* kResume = "Resume error: ";
  auto stmt = QUOR_TRY_PREFIX(
      kResume, db->prepare("SELECT messages FROM quor_task_checkpoints WHERE task_id = ?1 ORDER BY step DESC LIMIT 1"));
  QUOR_TRY_PREFIX(kResume, stmt.bind(1, task_id));
  if (!QUOR_TRY_PREFIX(kResume, stmt.step())) return std::optional<std::string>{};
  return QUOR_TRY_PREFIX(kResume, utf8_text(stmt, 0, false));
}

}  // namespace quor::autonomous
