#pragma once
#include <vector>

#include "core/command.hpp"

namespace quor::stores {

// The memory, statistics, day-note, conversation and training-log commands.
std::vector<core::CommandRow> stores_commands();

}  // namespace quor::stores
