#pragma once
#include <vector>

#include "core/command.hpp"

namespace quor::orchestrator {

// orchestrate, orchestrate_status and the six tool commands of the web interface; the first two
// take the application's Orchestrator (which holds the inference server's record) as their state.
std::vector<core::CommandRow> orchestrator_commands();

}  // namespace quor::orchestrator
