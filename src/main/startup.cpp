#include "main/startup.hpp"

#include "autonomous/autonomous.hpp"
#include "background/setup.hpp"
#include "computer/screen_capture.hpp"
#include "core/runtime.hpp"
#include "core/log.hpp"
#include "imessage_monitor/monitor.hpp"
#include "main/data_dir.hpp"
#include "main/gateway_installer.hpp"
#include "mcp/client.hpp"
#include "observer/observer.hpp"
#include "observer/store.hpp"
#include "orchestrator/orchestrator.hpp"
#include "relay/setup.hpp"
#include "main/system_info.hpp"
#include "updater/updater.hpp"
#include "shell/app_context.hpp"
#include "shell/tray.hpp"
#include "stores/fine_tuning.hpp"
#include "stores/memory.hpp"

namespace quor::app {

Stores make_stores(const AppSettings& settings) {
  Stores made;
  made.memory = std::make_shared<stores::MemoryStore>(settings.data_dir);
  made.conversations = std::make_shared<stores::ConversationStore>(settings.data_dir);
  made.notes = std::make_shared<stores::DayNotes>(settings.data_dir);
  made.training = std::make_shared<stores::TrainingData>(settings.home, settings.data_dir);
  made.tasks = std::make_shared<autonomous::TaskQueue>(settings.data_dir);
  made.observations = std::make_shared<observer::Store>(settings.data_dir);
  return made;
}

void bind_stores(const Stores& stores, core::StateRegistry& states) {
  states.add(stores.memory);
  states.add(stores.conversations);
  states.add(stores.notes);
  states.add(stores.training);
  states.add(stores.tasks);
  states.add(stores.observations);
}

void init_stores(const Stores& stores) {
  if (auto r = stores::memory_init(*stores.memory); !r) core::log_err("[Quor] Memory init error: " + r.error());
  if (auto r = stores::conversations_init(*stores.conversations); !r)
    core::log_err("[Quor] Conversations init error: " + r.error());
  if (auto r = autonomous::autonomous_init(*stores.tasks); !r)
    core::log_err("[Quor] Autonomous init error: " + r.error());
}

core::Status app_setup(shell::SetupContext& context, const AppSettings& settings, core::Runtime& runtime,
                       const Stores& stores, relay::FallbackFingerprint& fingerprint) {
  core::log_out("[Quor] App started successfully");
  ensure_quor_dir(settings.home, settings.data_dir);
  bind_stores(stores, context.states);

  // The runner is registered here, before the hook returns, so the start-up table check and the
  // first call find it; its loop starts on the runtime meanwhile.
  background::BackgroundOptions background_options;
  background_options.runner.actions.inference = settings.inference.server;
  background_options.runner.home = settings.home;
  background_options.runner.data_dir = settings.data_dir;
  background_options.runner.actions.training_script = stores::find_training_script;
  background::setup_background(runtime, &context.states, std::move(background_options));

  // The MCP rows' state: no server is connected until a command connects one.
  context.states.add(mcp::new_state());

  // The observer starts switched off; its loop ticks idle until the page switches it on.
  if (auto r = observer::init_observer_tables(*stores.observations); !r)
    core::log_err("[Quor] Observer DB init error: " + r.error());
  auto observer = std::make_shared<observer::Observer>();
  observer->start(runtime, context.app.events());
  context.states.add(observer);

  ensure_gateway(settings.gateway);

  // The relay client: idle (off, no token) until the page configures it.
  relay::DispatchDeps remote;
  remote.system_info = [server = settings.inference.server] { return get_system_info(server); };
  remote.inference = settings.inference.server;
  remote.home = settings.home;
  remote.screen_capture = computer::screen_capture;
  relay::setup_relay(runtime, &context.states, relay::RelaySettings{}, std::move(remote), fingerprint);

  // The orchestrate rows' state: its workers run on the runtime, its plans ask the main server.
  context.states.add(std::make_shared<orchestrator::Orchestrator>(runtime, settings.inference.server, settings.home));

  imessage_monitor::MonitorOptions monitor_options;
  monitor_options.home = settings.home;
  monitor_options.data_dir = settings.data_dir;
  auto monitor = std::make_shared<imessage_monitor::ImessageMonitor>(monitor_options);
  monitor->load_config();
  monitor->start(runtime, context.app.events());
  context.states.add(monitor);

  if (auto r = stores::conversations_init(*stores.conversations); !r)
    core::log_err("[Quor] Conversations init (setup): " + r.error());
  if (auto r = autonomous::autonomous_init(*stores.tasks); !r)
    core::log_err("[Quor] Autonomous init (setup): " + r.error());

  // A tray that cannot be built ends the program (the shell reports it).
  QUOR_TRY(shell::build_tray(context.app, std::string(shell::app_context().icon)));

  if (context.main_window) context.main_window->focus();
  updater::start_update_check(context.app, runtime);
  return {};
}

}  // namespace quor::app
