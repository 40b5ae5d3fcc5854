#pragma once
// The window shell lives in a module of its own, with GTK and WebKit behind it, and the program
// loads it only to open its window: a headless run never maps the hundred-odd libraries they
// bring, which were most of its start-up. The module's code binds to the program's own copy of
// everything else (the program exports its symbols), so the program and the window share one
// runtime, one state registry and one copy of every library's state.
#include <filesystem>
#include <memory>

#include "core/expected.hpp"
#include "shell/gtk_shell.hpp"

namespace quor::shell {

// What the module makes: the window shell, and the application handle the commands get.
struct WindowShell {
  std::unique_ptr<Shell> shell;
  core::AppHandle* app = nullptr;
};

// The module's file, beside the program's, and its one entry point.
inline constexpr char kWindowModuleFile[] = "libquor-window.so";
inline constexpr char kMakeWindowShellSymbol[] = "quor_make_window_shell";
using MakeWindowShell = void (*)(core::StateRegistry& states, core::Runtime& runtime, GtkShell::Options options,
                                 WindowShell& out);

// Loads the module from `dir` (it stays loaded for the rest of the process) and makes the window
// shell over the program's states and runtime. Answers why not when the module is missing, does
// not load, or lacks its entry point.
core::Result<WindowShell> load_window_shell(const std::filesystem::path& dir, core::StateRegistry& states,
                                            core::Runtime& runtime, GtkShell::Options options);

}  // namespace quor::shell
