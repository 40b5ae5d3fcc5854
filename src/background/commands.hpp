#pragma once
#include <vector>

#include "core/command.hpp"

namespace quor::background {

// The seven background_* rows; each takes the shared TaskRunner first.
std::vector<core::CommandRow> background_commands();

}  // namespace quor::background
