#include "imessage_monitor/commands.hpp"

#include "imessage_monitor/monitor.hpp"

namespace quor::imessage_monitor {

std::vector<core::CommandRow> imessage_monitor_commands() {
  using namespace core;
  const auto A = Mode::Async;
  auto monitor = [] { return state<ImessageMonitor>("ImessageMonitorState"); };
  return {
      command("imessage_monitor_start", A, params(monitor()), [](ImessageMonitor& m) { return m.start_monitoring(); }),
      command("imessage_monitor_stop", A, params(monitor()), [](ImessageMonitor& m) { return m.stop_monitoring(); }),
      command("imessage_monitor_status", A, params(monitor()), [](ImessageMonitor& m) { return m.status(); }),
      command("imessage_whitelist_get", A, params(monitor()), [](ImessageMonitor& m) { return m.whitelist(); }),
      command("imessage_whitelist_set", A, params(monitor(), text_list("contacts")),
              [](ImessageMonitor& m, std::vector<std::string> contacts) { return m.set_whitelist(std::move(contacts)); }),
      command("imessage_reply_mode_set", A, params(monitor(), text("mode")),
              [](ImessageMonitor& m, std::string mode) { return m.set_reply_mode(mode); }),
      command("imessage_set_active", A, params(monitor(), boolean("active")),
              [](ImessageMonitor& m, bool active) { return m.set_active(active); }),
      command("imessage_mark_contacted", A, params(monitor(), text("sender")),
              [](ImessageMonitor& m, std::string sender) { return m.mark_contacted(sender); }),
  };
}

}  // namespace quor::imessage_monitor
