// hey-quor: prepares ~/.quor and the stores, then hands the main thread to the window shell.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "main/command_table.hpp"
#include "main/data_dir.hpp"
#include "main/dispatcher.hpp"
#include "main/ollama_supervisor.hpp"
#include "main/startup.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/headless_shell.hpp"
#include "shell/ui_assets.hpp"

namespace {

// Once the set-up hook has registered the states, every row must find the ones it names; a row
// that does not is a fault of this build, reported once here rather than on each call.
quor::core::Status setup_and_check(quor::shell::SetupContext& context, const quor::app::Dispatcher& dispatcher,
                                   const quor::app::AppSettings& settings) {
  auto status = quor::app::app_setup(context, settings);
  for (const auto& fault : quor::core::check_table(dispatcher.rows(), context.states))
    quor::core::log_err("[Quor] Command table: " + fault);
  return status;
}

// Runs either shell over the dispatcher until the program ends; its exit status is the answer.
template <typename Shell>
int run_shell(Shell& shell, quor::app::Dispatcher& dispatcher, const quor::app::AppSettings& settings) {
  dispatcher.set_app(&shell.app_handle());
  auto status = shell.run(
      [&](quor::shell::SetupContext& context) { return setup_and_check(context, dispatcher, settings); },
      [&dispatcher](quor::shell::Call call) { return dispatcher.dispatch(std::move(call)); });
  if (!status) {
    quor::core::log_err("error while running Quor: " + status.error());
    return 101;
  }
  return *status;
}

int run_headless(quor::core::StateRegistry& states, quor::app::Dispatcher& dispatcher,
                 const quor::app::AppSettings& settings) {
  quor::shell::HeadlessShell shell(states);
  return run_shell(shell, dispatcher, settings);
}

int run_window(quor::core::StateRegistry& states, quor::app::Dispatcher& dispatcher,
               const quor::app::AppSettings& settings, int argc, char** argv) {
  quor::shell::GtkShell::Options options;
  options.assets = &quor::shell::ui_assets();
  options.argv.assign(argv, argv + argc);  // what a restart runs again
  quor::shell::GtkShell shell(states, options);
  return run_shell(shell, dispatcher, settings);
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
  }

  // The settings every component gets its addresses from (the inference servers' among them).
  const quor::app::AppSettings settings;

  quor::app::ensure_quor_dir();
  quor::app::init_stores();
  quor::app::setup_inference_environment(settings.inference);
  quor::app::ensure_ollama(settings.inference);

  quor::core::StateRegistry states;
  quor::app::Dispatcher dispatcher(quor::app::command_table(settings), states, quor::core::Runtime::global());

  int status;
  if (headless) {
    status = run_headless(states, dispatcher, settings);
  } else {
    status = run_window(states, dispatcher, settings, argc, argv);
  }
  // Loops and tasks are never joined: they end with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
