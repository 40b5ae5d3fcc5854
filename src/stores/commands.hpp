#pragma once
#include <vector>

#include "core/command.hpp"
#include "core/inference.hpp"

namespace quor::stores {

// The memory, statistics, day-note, conversation and training-log commands.
std::vector<core::CommandRow> stores_commands(core::InferenceServer inference = {});

}  // namespace quor::stores
