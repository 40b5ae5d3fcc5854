#include "background/commands.hpp"

#include "background/records.hpp"
#include "background/runner.hpp"

namespace quor::background {

std::vector<core::CommandRow> background_commands() {
  using namespace core;
  const auto A = Mode::Async;
  auto runner = [] { return state<TaskRunner>("TaskRunner"); };
  return {
      command("background_list_tasks", A, params(runner()), [](TaskRunner& r) { return r.get_tasks(); }),
      command("background_add_task", A,
              params(runner(), record<BackgroundTask>("task", "BackgroundTask",
                                                   [](const json& v, const RepeatedKeys& repeats) { return read_task(v, repeats); })),
              [](TaskRunner& r, BackgroundTask task) { return r.add_task(std::move(task)); }),
      command("background_remove_task", A, params(runner(), text("id")),
              [](TaskRunner& r, std::string id) { return r.remove_task(id); }),
      command("background_toggle_task", A, params(runner(), text("id"), boolean("enabled")),
              [](TaskRunner& r, std::string id, bool enabled) { return r.toggle_task(id, enabled); }),
      command("background_run_task", A, params(runner(), text("id")),
              [](TaskRunner& r, std::string id) { return r.run_task(id); }),
      command("background_get_briefing", A, params(runner()), [](TaskRunner& r) { return r.get_briefing(); }),
      command("background_peek_briefing", A, params(runner()), [](TaskRunner& r) { return r.get_briefing_peek(); }),
  };
}

}  // namespace quor::background
