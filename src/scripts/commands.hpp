#pragma once
#include <vector>

#include "core/command.hpp"

namespace quor::scripts {

// The asynchronous script, application, messaging and system-status commands.
std::vector<core::CommandRow> scripts_commands();

}  // namespace quor::scripts
