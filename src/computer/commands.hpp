#pragma once
#include <vector>

#include "core/command.hpp"

namespace quor::computer {

// The asynchronous computer-use commands: input, batches, inspection, window layouts, capture.
std::vector<core::CommandRow> computer_commands();

}  // namespace quor::computer
