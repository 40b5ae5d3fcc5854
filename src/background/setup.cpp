#include "background/setup.hpp"

#include <algorithm>
#include <variant>

#include "core/log.hpp"
#include "core/quoting.hpp"

namespace quor::background {

namespace {

bool plain_path(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-';
  });
}

}  // namespace

BackgroundTask seed_task(const std::optional<std::string>& home) {
  std::string dir = home.value_or("");
  // A path holds no NUL, so the word is always there; a plain one stays as it was always written.
  if (auto word = core::shell_word(dir); word && !plain_path(dir)) dir = *word;
  BackgroundTask task;
  task.id = kSeedTaskId;
  task.name = "Auto-train Gemma 4";
  task.description = "Fine-tune Gemma 4 via LoRA when enough conversation data is collected";
  task.schedule.value = TaskSchedule::Daily{2, 0};
  task.actions.push_back(TaskAction{TaskAction::RunCommand{"bash " + dir + "/Code/brenx/agent/auto_train.sh"}});
  task.enabled = true;
  return task;
}

TaskAction action_to_run(const BackgroundTask& task, const TaskAction& action, const RunnerOptions& options) {
  if (task.id != kSeedTaskId || !options.actions.training_script) return action;
  const auto* command = std::get_if<TaskAction::RunCommand>(&action.value);
  if (!command) return action;
  std::optional<std::string> home;
  if (!options.home.empty()) home = options.home.string();
  // Only the command as seeded: one the user changed is theirs to run.
  const BackgroundTask seeded = seed_task(home);
  if (command->command != std::get<TaskAction::RunCommand>(seeded.actions.front().value).command) return action;
  auto script = options.actions.training_script(options.home, options.data_dir);
  if (!script) return action;
  std::string path = script->string();
  if (auto word = core::shell_word(path); word && !plain_path(path)) path = *word;
  TaskAction resolved = action;
  std::get<TaskAction::RunCommand>(resolved.value).command = "bash " + path;
  return resolved;
}

std::shared_ptr<TaskRunner> setup_background(core::Runtime& runtime, core::StateRegistry* states,
                                             BackgroundOptions options) {
  options.runner.actions.action_to_run = [resolving = options.runner](const BackgroundTask& task, const TaskAction& action) {
    return action_to_run(task, action, resolving);
  };
  auto runner = std::make_shared<TaskRunner>(options.runner);
  auto tasks = runner->get_tasks();
  bool seeded = std::any_of(tasks.begin(), tasks.end(), [](const BackgroundTask& t) { return t.id == kSeedTaskId; });
  if (!seeded) {
    std::optional<std::string> home;
    if (!options.runner.home.empty()) home = options.runner.home.string();
    if (auto added = runner->add_task(seed_task(home)))
      core::log_out("[Quor] Seeded auto-train-gemma4 background task (daily 2:00 AM)");
    else
      core::log_err("[Quor] Could not seed the auto-train-gemma4 background task: " + added.error());
  }
  if (states) states->add(runner);
  runner->start(runtime, options.loop);
  return runner;
}

}  // namespace quor::background
