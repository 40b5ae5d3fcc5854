#pragma once
// The runner's part of the application's set-up hook: create the runner from its files, seed the
// nightly fine-tuning task when no task has its id, start the loop.
#include <memory>
#include <optional>
#include <string>

#include "background/runner.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"

namespace quor::background {

inline constexpr const char* kSeedTaskId = "auto-train-gemma4";

struct BackgroundOptions {
  RunnerOptions runner;
  LoopOptions loop;
};

// The seeded task for this home directory ("bash <home>/Code/brenx/agent/auto_train.sh"; the
// home is quoted for the shell when it holds anything but [A-Za-z0-9/._-]; no home: "bash /Code/...").
BackgroundTask seed_task(const std::optional<std::string>& home);

// The action the runner runs for `action` of `task`: the seeded task's stored command (its text and
// id as seed_task made them) runs the script `options.actions.training_script` finds instead, as
// "bash <script>"; every other action, and that one when no script is found, runs as it is.
TaskAction action_to_run(const BackgroundTask& task, const TaskAction& action, const RunnerOptions& options);

// Creates the runner, whose runs take their actions from action_to_run, seeds the task when
// missing (printing its line), registers the runner in `states` when given (before returning, so
// the caller's checks see it) and starts the loop on `runtime`. Answers the runner.
std::shared_ptr<TaskRunner> setup_background(core::Runtime& runtime, core::StateRegistry* states = nullptr,
                                             BackgroundOptions options = {});

}  // namespace quor::background
