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
#include "main/startup.hpp"
#include "shell/headless_shell.hpp"

namespace {

int run_headless(quor::core::StateRegistry& states, quor::app::Dispatcher& dispatcher) {
  quor::shell::HeadlessShell shell(states);
  auto status = shell.run(quor::app::app_setup,
                          [&dispatcher](quor::shell::Call call) { return dispatcher.dispatch(std::move(call)); });
  if (!status) {
    quor::core::log_err("error while running Quor: " + status.error());
    return 101;
  }
  return *status;
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
  }

  quor::app::ensure_quor_dir();
  quor::app::init_stores();

  quor::core::StateRegistry states;
  quor::app::Dispatcher dispatcher(quor::app::command_table(), states, quor::core::Runtime::global());

  int status;
  if (headless) {
    status = run_headless(states, dispatcher);
  } else {
    quor::core::log_err("error while running Quor: this build has no window shell; start it with --headless");
    status = 101;
  }
  // Loops and tasks are never joined: they end with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
