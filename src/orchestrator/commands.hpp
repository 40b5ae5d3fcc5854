#pragma once
#include <filesystem>
#include <vector>

#include "core/command.hpp"

namespace quor::orchestrator {

// orchestrate, orchestrate_status and the six tool commands of the web interface; the first two
// take the application's Orchestrator (which holds the inference server's record) as their state;
// the tool commands' "~/" is `home` (empty: there is none).
std::vector<core::CommandRow> orchestrator_commands(const std::filesystem::path& home);

}  // namespace quor::orchestrator
