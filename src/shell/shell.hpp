#pragma once
// The window shell: owns the main thread's event loop, runs the set-up hook once, hands page calls
// to the command handler and pushes events to the page.
#include <functional>
#include <string>

#include "core/expected.hpp"
#include "core/main_thread.hpp"
#include "core/shell_handles.hpp"
#include "core/state_registry.hpp"
#include "shell/call.hpp"

namespace quor::shell {

// What the set-up hook gets: the state registry, the application and the window labelled "main"
// (null where there is no window, as in headless mode).
struct SetupContext {
  core::StateRegistry& states;
  core::AppHandle& app;
  core::WindowHandle* main_window;
};

using SetupHook = std::function<core::Status(SetupContext&)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the set-up hook, then the event loop until the application ends. Answers the exit status,
  // or the shell's error when it could not be built or started or the hook failed.
  virtual core::Result<int> run(SetupHook setup, CommandHandler handler) = 0;
  // Runs `work` on the main thread's loop (from any thread).
  virtual void post_main(std::function<void()> work) = 0;
  // The thread of this shell's loop, marked when run starts.
  virtual const core::MainThread& main_thread() const = 0;
};

}  // namespace quor::shell
