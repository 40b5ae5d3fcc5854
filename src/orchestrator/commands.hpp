#pragma once
#include <vector>

#include "core/command.hpp"
#include "core/inference.hpp"

namespace quor::orchestrator {

// orchestrate, orchestrate_status and the six tool commands of the web interface; orchestrate
// talks to the main server of `server`.
std::vector<core::CommandRow> orchestrator_commands(core::InferenceServer server = {});

}  // namespace quor::orchestrator
