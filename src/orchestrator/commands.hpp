#pragma once
#include <vector>

#include "core/command.hpp"

namespace quor::orchestrator {

// orchestrate, orchestrate_status and the six tool commands of the web interface.
std::vector<core::CommandRow> orchestrator_commands();

}  // namespace quor::orchestrator
