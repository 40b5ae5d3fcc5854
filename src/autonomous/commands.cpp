#include "autonomous/commands.hpp"

#include "autonomous/autonomous.hpp"

namespace quor::autonomous {

std::vector<core::CommandRow> autonomous_commands() {
  using namespace core;
  const auto S = Mode::Sync;
  auto tasks = [] { return state<TaskQueue>("TaskQueue"); };
  return {
      command("autonomous_queue_task", S,
              params(tasks(), text("goal"), opt_i64("max_steps"), opt_i64("budget_ms"), opt_text("session_id"),
                     opt_text("context"), opt_i64("priority")),
              [](TaskQueue& queue, std::string goal, std::optional<std::int64_t> max_steps,
                 std::optional<std::int64_t> budget_ms, std::optional<std::string> session_id,
                 std::optional<std::string> context, std::optional<std::int64_t> priority) {
                return queue_task(queue, NewTask{std::move(goal), max_steps, budget_ms, std::move(session_id),
                                                 std::move(context), priority});
              }),
      command("autonomous_get_queue", S, params(tasks()), [](TaskQueue& queue) { return get_queue(queue); }),
      command("autonomous_checkpoint", S,
              params(tasks(), text("task_id"), i64("step"), text("messages"), opt_text("tool_summary")),
              [](TaskQueue& queue, std::string task_id, std::int64_t step, std::string messages,
                 std::optional<std::string> summary) { return checkpoint(queue, task_id, step, messages, summary);
              }),
      command("autonomous_mark_done", S, params(tasks(), text("task_id"), text("result")),
              [](TaskQueue& queue, std::string task_id, std::string result) {
                return mark_done(queue, task_id, result);
              }),
      command("autonomous_mark_failed", S, params(tasks(), text("task_id"), text("reason")),
              [](TaskQueue& queue, std::string task_id, std::string reason) {
                return mark_failed(queue, task_id, reason);
              }),
      command("autonomous_cancel_task", S, params(tasks(), text("task_id")),
              [](TaskQueue& queue, std::string task_id) { return cancel_task(queue, task_id); }),
      // The newest checkpoint's messages, or null when the task has none.
      command("autonomous_resume_task", S, params(tasks(), text("task_id")),
              [](TaskQueue& queue, std::string task_id) { return resume_task(queue, task_id); }),
      command("autonomous_get_history", S, params(tasks(), opt_i64("limit")),
              [](TaskQueue& queue, std::optional<std::int64_t> limit) { return get_history(queue, limit); }),
  };
}

}  // namespace quor::autonomous
