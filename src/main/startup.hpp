#pragma once
#include "core/expected.hpp"
#include "core/runtime.hpp"
#include "main/settings.hpp"
#include "shell/shell.hpp"

namespace quor::app {

// Opens the stores, each failure printed and start-up going on. Needs ensure_quor_dir first: it
// moves an old data folder into place only while `~/.quor` does not exist, and a store opened
// before it would make a fresh one.
void init_stores();

// The set-up hook the shell runs once on the main thread before it serves the first call; the
// components it starts get their settings from `settings` and run on `runtime` (main's).
core::Status app_setup(shell::SetupContext& context, const AppSettings& settings, core::Runtime& runtime);

}  // namespace quor::app
