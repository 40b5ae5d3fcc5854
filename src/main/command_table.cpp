#include "main/command_table.hpp"

#include "autonomous/commands.hpp"
#include "background/commands.hpp"
#include "computer/commands.hpp"
#include "imessage_monitor/commands.hpp"
#include "imessage_monitor/monitor.hpp"
#include "main/commands.hpp"
#include "mcp/commands.hpp"
#include "observer/commands.hpp"
#include "observer/records.hpp"
#include "orchestrator/commands.hpp"
#include "permissions/commands.hpp"
#include "relay/commands.hpp"
#include "scripts/commands.hpp"
#include "shell/page_loss.hpp"
#include "stores/commands.hpp"
#include "updater/commands.hpp"
#include "updater/updater.hpp"

namespace quor::app {

namespace {
void append(std::vector<core::CommandRow>& table, std::vector<core::CommandRow> rows) {
  for (auto& row : rows) table.push_back(std::move(row));
}
}  // namespace

std::vector<core::CommandRow> command_table(const AppSettings& settings,
                                            std::shared_ptr<relay::FallbackFingerprint> fingerprint) {
  if (!fingerprint) fingerprint = std::make_shared<relay::FallbackFingerprint>();
  std::vector<core::CommandRow> table;
  append(table, main_commands(settings));
  append(table, updater::updater_commands());
  append(table, permissions::permissions_commands(settings.home));
  append(table, stores::stores_commands(settings.inference.server));
  append(table, autonomous::autonomous_commands());
  append(table, orchestrator::orchestrator_commands(settings.home));
  append(table, scripts::scripts_commands(settings.home));
  append(table, computer::computer_commands(settings.data_dir));
  append(table, background::background_commands());
  append(table, mcp::mcp_commands(settings.mcp_exchange_limit));
  append(table, relay::relay_commands(std::move(fingerprint)));
  append(table, observer::observer_commands());
  append(table, imessage_monitor::imessage_monitor_commands());
  return table;
}

std::vector<core::EventRow> event_table() {
  return {
      core::event_row(updater::kUpdateAvailableEvent),
      core::event_row(observer::kAppSwitchEvent),
      core::event_row(observer::kIdleEvent),
      core::event_row(observer::kGlanceEvent),
      core::event_row(observer::kSuggestionEvent),
      core::event_row(imessage_monitor::kIncomingEvent),
      core::event_row(shell::kPageReloadedEvent),
  };
}

}  // namespace quor::app
