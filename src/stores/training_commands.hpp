#pragma once
#include <vector>

#include "core/command.hpp"
#include "core/inference.hpp"

namespace quor::stores {

// The learning-data commands: training_log_interaction, training_check, training_start and
// training_status (asynchronous) and memory_log_correction (synchronous).
std::vector<core::CommandRow> training_commands(core::InferenceServer inference = {});

}  // namespace quor::stores
