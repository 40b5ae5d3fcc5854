#pragma once
#include <vector>

#include "core/command.hpp"

namespace quor::autonomous {

// The eight synchronous autonomous_* commands of the task queue.
std::vector<core::CommandRow> autonomous_commands();

}  // namespace quor::autonomous
