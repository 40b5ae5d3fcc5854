#pragma once
#include "core/expected.hpp"
#include "core/runtime.hpp"
#include "main/settings.hpp"
#include "shell/shell.hpp"

namespace quor::app {

// Opens the stores, each failure printed and start-up going on. Needs `~/.quor` made first
// (ensure_quor_dir): their databases live in it.
void init_stores();

// The set-up hook the shell runs once on the main thread before it serves the first call; the
// components it starts get their settings from `settings` and run on `runtime` (main's).
core::Status app_setup(shell::SetupContext& context, const AppSettings& settings, core::Runtime& runtime);

}  // namespace quor::app
