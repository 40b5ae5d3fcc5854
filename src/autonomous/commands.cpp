#include "autonomous/commands.hpp"

#include "autonomous/autonomous.hpp"

namespace quor::autonomous {

namespace {

using core::CallContext;
using core::CommandResult;
using core::Mode;

CommandResult answer(core::Status r) {
  if (!r) return core::fail(std::move(r.error()));
  return json(nullptr);
}

CommandResult answer(core::Result<std::vector<AutonomousTask>> r) {
  if (!r) return core::fail(std::move(r.error()));
  ordered_json tasks = ordered_json::array();
  for (const auto& task : *r) tasks.push_back(to_json(task));
  return tasks;
}

}  // namespace

std::vector<core::CommandRow> autonomous_commands() {
  using core::i64;
  using core::opt_i64;
  using core::opt_text;
  using core::text;
  return {
      {"autonomous_queue_task", Mode::Sync,
       {text("goal"), opt_i64("max_steps"), opt_i64("budget_ms"), opt_text("session_id"), opt_text("context"),
        opt_i64("priority")},
       [](CallContext& c) -> CommandResult {
         NewTask task;
         task.goal = c.arg<std::string>("goal");
         task.max_steps = c.opt<std::int64_t>("max_steps");
         task.budget_ms = c.opt<std::int64_t>("budget_ms");
         task.session_id = c.opt<std::string>("session_id");
         task.context = c.opt<std::string>("context");
         task.priority = c.opt<std::int64_t>("priority");
         auto id = queue_task(task);
         if (!id) return core::fail(std::move(id.error()));
         return json(std::move(*id));
       }},
      {"autonomous_get_queue", Mode::Sync, {}, [](CallContext&) { return answer(get_queue()); }},
      {"autonomous_checkpoint", Mode::Sync,
       {text("task_id"), i64("step"), text("messages"), opt_text("tool_summary")},
       [](CallContext& c) {
         return answer(checkpoint(c.arg<std::string>("task_id"), c.arg<std::int64_t>("step"),
                                  c.arg<std::string>("messages"), c.opt<std::string>("tool_summary")));
       }},
      {"autonomous_mark_done", Mode::Sync, {text("task_id"), text("result")},
       [](CallContext& c) { return answer(mark_done(c.arg<std::string>("task_id"), c.arg<std::string>("result"))); }},
      {"autonomous_mark_failed", Mode::Sync, {text("task_id"), text("reason")},
       [](CallContext& c) {
         return answer(mark_failed(c.arg<std::string>("task_id"), c.arg<std::string>("reason")));
       }},
      {"autonomous_cancel_task", Mode::Sync, {text("task_id")},
       [](CallContext& c) { return answer(cancel_task(c.arg<std::string>("task_id"))); }},
      {"autonomous_resume_task", Mode::Sync, {text("task_id")},
       [](CallContext& c) -> CommandResult {
         auto messages = resume_task(c.arg<std::string>("task_id"));
         if (!messages) return core::fail(std::move(messages.error()));
         if (!*messages) return json(nullptr);
         return json(std::move(**messages));
       }},
      {"autonomous_get_history", Mode::Sync, {opt_i64("limit")},
       [](CallContext& c) { return answer(get_history(c.opt<std::int64_t>("limit"))); }},
  };
}

}  // namespace quor::autonomous
