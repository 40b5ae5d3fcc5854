#include "orchestrator/commands.hpp"

#include <exception>

#include "core/log.hpp"
#include "core/text.hpp"
#include "orchestrator/orchestrator.hpp"
#include "orchestrator/tool_commands.hpp"

namespace quor::orchestrator {

namespace {

core::CommandResult text_result(core::Result<std::string> r) {
  if (!r) return core::fail(r.error());
  return ordered_json(std::move(*r));
}

core::CommandResult record_result(const OrchestrationResult& record) {
  try {
    json value = to_json(record);
    (void)value.dump();  // the answer must be writable as JSON text
    return value;
  } catch (const std::exception& e) {
    return core::fail(std::string("Serialization error: ") + e.what());
  }
}

}  // namespace

std::vector<core::CommandRow> orchestrator_commands(core::InferenceServer server) {
  using core::Mode;
  std::vector<core::CommandRow> rows;

  rows.push_back({"orchestrate", Mode::Async, {core::text("request")}, [server](core::CallContext& ctx) -> core::CommandResult {
                    auto request = ctx.arg<std::string>("request");
                    core::log_out("[Orchestrator] Starting orchestration for: " +
                                  std::string(core::utf8_prefix(request, 80)));
                    auto result = run_orchestrated(server, request);
                    if (!result) return core::fail(result.error());
                    return record_result(*result);
                  }});

  rows.push_back({"orchestrate_status", Mode::Async, {core::text("task_id")},
                  [](core::CallContext& ctx) -> core::CommandResult {
                    auto id = ctx.arg<std::string>("task_id");
                    auto record = get_orchestration_status(id);
                    if (!record) {
                      json out = json::object();
                      out["status"] = "not_found";
                      out["task_id"] = id;
                      return out;
                    }
                    return record_result(*record);
                  }});

  rows.push_back({"tool_read_file", Mode::Async, {core::text("path")}, [](core::CallContext& ctx) {
                    return text_result(tool_read_file(ctx.arg<std::string>("path")));
                  }});

  rows.push_back({"tool_write_file", Mode::Async, {core::text("path"), core::text("content")},
                  [](core::CallContext& ctx) {
                    return text_result(tool_write_file(ctx.arg<std::string>("path"), ctx.arg<std::string>("content")));
                  }});

  rows.push_back({"tool_list_files", Mode::Async, {core::opt_text("directory")}, [](core::CallContext& ctx) {
                    return text_result(tool_list_files(ctx.opt<std::string>("directory")));
                  }});

  rows.push_back({"tool_search_code", Mode::Async, {core::text("query"), core::opt_text("file_pattern")},
                  [](core::CallContext& ctx) {
                    return text_result(
                        tool_search_code(ctx.arg<std::string>("query"), ctx.opt<std::string>("file_pattern")));
                  }});

  rows.push_back({"tool_git_status", Mode::Async, {core::opt_text("path")}, [](core::CallContext& ctx) {
                    return text_result(tool_git_status(ctx.opt<std::string>("path")));
                  }});

  rows.push_back({"tool_run_command", Mode::Async, {core::text("command")}, [](core::CallContext& ctx) {
                    return text_result(tool_run_command(ctx.arg<std::string>("command")));
                  }});

  return rows;
}

}  // namespace quor::orchestrator
