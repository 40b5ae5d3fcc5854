#include "background/commands.hpp"

#include "background/records.hpp"
#include "background/runner.hpp"

namespace quor::background {

namespace {

using core::CallContext;
using core::CommandResult;

// Records keep their field order in answers.
template <class Records>
ordered_json list_json(const Records& records) {
  return to_json(records);
}

ordered_json record_json(const TaskResult& result) { return to_json(result); }

// Runs `body` with the registered runner.
template <class F>
core::Body with_runner(const char* name, F body) {
  return [name, body](CallContext& ctx) -> CommandResult {
    auto runner = ctx.state<TaskRunner>();
    if (!runner) return core::fail(std::string("state not managed for field `TaskRunner` on command `") + name + "`");
    return body(*runner, ctx);
  };
}

core::Param runner_param() { return core::state<TaskRunner>("TaskRunner"); }

}  // namespace

std::vector<core::CommandRow> background_commands() {
  using core::Mode;
  std::vector<core::CommandRow> rows;
  rows.push_back({"background_list_tasks", Mode::Async, {runner_param()},
                  with_runner("background_list_tasks", [](TaskRunner& r, CallContext&) -> CommandResult {
                    return list_json(r.get_tasks());
                  })});
  rows.push_back({"background_add_task", Mode::Async,
                  {runner_param(), core::record("task", "BackgroundTask", task_reader())},
                  with_runner("background_add_task", [](TaskRunner& r, CallContext& ctx) -> CommandResult {
                    auto task = read_task(ctx.arg<json>("task"));
                    if (!task) return core::fail(task.error());
                    return json(r.add_task(std::move(*task)));
                  })});
  rows.push_back({"background_remove_task", Mode::Async, {runner_param(), core::text("id")},
                  with_runner("background_remove_task", [](TaskRunner& r, CallContext& ctx) -> CommandResult {
                    r.remove_task(ctx.arg<std::string>("id"));
                    return json(nullptr);
                  })});
  rows.push_back({"background_toggle_task", Mode::Async, {runner_param(), core::text("id"), core::boolean("enabled")},
                  with_runner("background_toggle_task", [](TaskRunner& r, CallContext& ctx) -> CommandResult {
                    r.toggle_task(ctx.arg<std::string>("id"), ctx.arg<bool>("enabled"));
                    return json(nullptr);
                  })});
  rows.push_back({"background_run_task", Mode::Async, {runner_param(), core::text("id")},
                  with_runner("background_run_task", [](TaskRunner& r, CallContext& ctx) -> CommandResult {
                    auto result = r.run_task(ctx.arg<std::string>("id"));
                    if (!result) return core::fail(result.error());
                    return record_json(*result);
                  })});
  rows.push_back({"background_get_briefing", Mode::Async, {runner_param()},
                  with_runner("background_get_briefing", [](TaskRunner& r, CallContext&) -> CommandResult {
                    return list_json(r.get_briefing());
                  })});
  rows.push_back({"background_peek_briefing", Mode::Async, {runner_param()},
                  with_runner("background_peek_briefing", [](TaskRunner& r, CallContext&) -> CommandResult {
                    return list_json(r.get_briefing_peek());
                  })});
  return rows;
}

}  // namespace quor::background
