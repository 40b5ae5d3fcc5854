#pragma once
#include <vector>

#include "core/command.hpp"

namespace quor::stores {

// The synchronous memory, statistics, day-note and conversation commands.
std::vector<core::CommandRow> stores_commands();

}  // namespace quor::stores
