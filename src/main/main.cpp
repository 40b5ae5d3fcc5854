// hey-quor: prepares ~/.quor and the stores, then hands the main thread to the window shell.
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "background/runner.hpp"
#include "core/descriptor_limit.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/process.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "main/command_table.hpp"
#include "main/data_dir.hpp"
#include "main/dispatcher.hpp"
#include "main/ollama_supervisor.hpp"
#include "main/settings.hpp"
#include "main/startup.hpp"
#include "shell/app_link.hpp"
#include "shell/headless_shell.hpp"
#include "shell/ui_assets.hpp"
#include "shell/window_module.hpp"

namespace {

// What main creates once and hands to every component: the settings (the inference servers'
// address among them), the stores, the device fingerprint's fallback, the one runtime, the shared
// states, the application handle that outlives the shell, and the dispatcher over the table.
struct Root {
  const quor::app::AppSettings& settings;
  const quor::app::Stores& stores;
  quor::relay::FallbackFingerprint& fingerprint;
  quor::core::Runtime& runtime;
  quor::core::StateRegistry& states;
  quor::shell::AppLink& app;
  quor::app::Dispatcher& dispatcher;
};

// Once the set-up hook has registered the states, every row must find the ones it names and no
// name may repeat; a table that breaks either is a fault of this build, so the start-up fails.
quor::core::Status setup_and_check(quor::shell::SetupContext& context, const Root& root) {
  QUOR_TRY(quor::app::app_setup(context, root.settings, root.runtime, root.stores, root.fingerprint));
  return quor::core::require_sound_table(root.dispatcher.rows(), context.states);
}

// Runs either shell over the dispatcher until the program ends; its exit status is the answer.
// The components get the shell's application handle through the link only, which is cut before
// the shell goes: the loops and the calls still in flight outlive it.
int run_shell(quor::shell::Shell& shell, quor::core::AppHandle& app, const Root& root) {
  root.app.attach(app);
  root.dispatcher.set_main_thread(&shell.main_thread());
  auto status = shell.run(
      [&](quor::shell::SetupContext& context) {
        quor::shell::SetupContext linked{context.states, root.app, context.main_window};
        return setup_and_check(linked, root);
      },
      [&root](quor::shell::Call& call) { return root.dispatcher.dispatch(std::move(call)); });
  root.app.cut();
  root.dispatcher.set_main_thread(nullptr);
  if (!status) {
    quor::core::log_err("error while running Quor: " + status.error());
    return 101;
  }
  return *status;
}

int run_headless(const Root& root) {
  quor::shell::HeadlessShell shell(root.states);
  return run_shell(shell, shell.app_handle(), root);
}

int run_window(const Root& root, int argc, char** argv) {
  quor::shell::GtkShell::Options options;
  options.assets = &quor::shell::ui_assets();
  options.argv.assign(argv, argv + argc);  // what a restart runs again
  options.inference = root.settings.inference.server;
  // GTK and WebKit come with the window's module, loaded only now.
  auto program = quor::core::running_program();
  auto window = program ? quor::shell::load_window_shell(program->parent_path(), root.states, root.runtime,
                                                         std::move(options))
                        : quor::core::Result<quor::shell::WindowShell>(quor::core::fail(program.error()));
  if (!window) {
    quor::core::log_err("error while running Quor: " + window.error());
    return 101;
  }
  return run_shell(*window->shell, *window->app, root);
}

// However the run ended (end of input, the tray's quit, a signal), nothing the program started
// outlives it and no write of it is cut off: the background runner's commands, then every other
// child with its process group, then the saves and appends still under way.
void end_what_was_started(const Root& root) {
  constexpr std::chrono::milliseconds kGrace{2000};
  if (auto runner = root.states.get<quor::background::TaskRunner>()) runner->end_running_commands(kGrace);
  quor::core::end_child_groups(kGrace);
  if (!quor::core::wait_for_writes(std::chrono::seconds(10)))
    quor::core::log_err("[Quor] Quitting with a write still under way");
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks past the room the answer buffers keep are mapped for themselves and unmapped when
  // freed. Left to adjust itself, the allocator raises this bound to the largest block freed so
  // far and serves the next from its heap, which it seldom gives back: one large answer would
  // keep the process tens of megabytes larger for good.
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(quor::core::kAnswerRoomKept));
#endif
  // Started by launchd, the program gets a soft open-file limit of 256 while the hard one allows
  // far more: calls that each hold a child's pipes would fail for descriptors it may have.
  quor::core::raise_descriptor_limit();
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
  }

  // The settings every component gets its addresses from (the inference servers' among them),
  // read from the environment once, here.
  const quor::app::AppSettings settings = quor::app::settings_from_environment();

  quor::app::ensure_quor_dir(settings.home, settings.data_dir);
  const quor::app::Stores stores = quor::app::make_stores(settings);
  quor::app::init_stores(stores);
  quor::app::setup_inference_environment(settings.inference);
  quor::app::ensure_ollama(settings.inference);

  // The one runtime of the process. It is never destroyed: the long-lived loops on it end with
  // the process (_exit below), not by joining its pools. Its blocking pool keeps 8 threads and
  // grows past them as calls come, so no number of hung children holds up another call or a loop.
  quor::core::Runtime runtime(std::max(2u, std::thread::hardware_concurrency()), 8);
  quor::core::StateRegistry states;
  // Pairing (the page's fingerprint command) and connecting (the relay state) must present the same
  // fallback on a Mac without a readable hardware id: both get this one.
  const auto fingerprint = std::make_shared<quor::relay::FallbackFingerprint>();
  quor::shell::AppLink app;
  quor::app::Dispatcher dispatcher(quor::app::command_table(settings, fingerprint), states, runtime, &app);
  const Root root{settings, stores, *fingerprint, runtime, states, app, dispatcher};

  int status = headless ? run_headless(root) : run_window(root, argc, argv);
  end_what_was_started(root);
  // Loops and tasks are never joined: they end with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
