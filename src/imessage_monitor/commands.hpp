#pragma once
#include <vector>

#include "core/command.hpp"

namespace quor::imessage_monitor {

// The monitor's rows: switching it, its whitelist, reply mode, polling speed and remembered senders.
std::vector<core::CommandRow> imessage_monitor_commands();

}  // namespace quor::imessage_monitor
