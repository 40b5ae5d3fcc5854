#include "orchestrator/commands.hpp"

#include <exception>

#include "core/log.hpp"
#include "core/text.hpp"
#include "orchestrator/orchestrator.hpp"
#include "orchestrator/tool_commands.hpp"

namespace quor::orchestrator {

namespace {

// Model output may hold text that is not valid UTF-8; an answer that cannot be written as JSON
// text fails here, with its cause, instead of at the shell.
core::CommandResult record_answer(const OrchestrationResult& record) {
  try {
    json value = to_json(record);
    (void)value.dump();
    return value;
  } catch (const std::exception& e) {
    return core::fail(std::string("Serialization error: ") + e.what());
  }
}

}  // namespace

std::vector<core::CommandRow> orchestrator_commands(const std::filesystem::path& home) {
  using namespace core;
  const auto A = Mode::Async;
  auto orchestrator = [] { return state<Orchestrator>("Orchestrator"); };
  return {
      command("orchestrate", A, params(orchestrator(), text("request")),
              [](Orchestrator& o, std::string request) -> Result<Answered<OrchestrationResult>> {
                log_out("[Orchestrator] Starting orchestration for: " + std::string(utf8_prefix(request, 80)));
                return Answered<OrchestrationResult>{QUOR_TRY(record_answer(QUOR_TRY(o.run_orchestrated(request))))};
              }),
      command("orchestrate_status", A, params(orchestrator(), text("task_id")),
              [](Orchestrator& o, std::string id)
                  -> Result<Answered<std::variant<OrchestrationResult, OrchestrationNotFound>>> {
                using Reply = Answered<std::variant<OrchestrationResult, OrchestrationNotFound>>;
                auto record = o.get_orchestration_status(id);
                if (!record) return Reply{write_record(OrchestrationNotFound{"not_found", id})};
                return Reply{QUOR_TRY(record_answer(*record))};
              }),
      command("tool_read_file", A, params(text("path")), [home](std::string path) { return tool_read_file(path, home); }),
      command("tool_write_file", A, params(text("path"), text("content")),
              [home](std::string path, std::string content) { return tool_write_file(path, content, home); }),
      command("tool_list_files", A, params(opt_text("directory")),
              [home](std::optional<std::string> directory) { return tool_list_files(directory, home); }),
      command("tool_search_code", A, params(text("query"), opt_text("file_pattern")),
              [](std::string query, std::optional<std::string> file_pattern) {
                return tool_search_code(query, file_pattern);
              }),
      command("tool_git_status", A, params(opt_text("path")),
              [home](std::optional<std::string> path) { return tool_git_status(path, home); }),
      command("tool_run_command", A, params(text("command")),
              [](std::string command) { return tool_run_command(command); }),
  };
}

}  // namespace quor::orchestrator
