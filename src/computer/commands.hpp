#pragma once
#include <filesystem>
#include <vector>

#include "core/command.hpp"

namespace quor::computer {

// The asynchronous computer-use commands: input, batches, inspection, window layouts, capture;
// screenshots are kept under `home` (empty: there is none).
std::vector<core::CommandRow> computer_commands(const std::filesystem::path& home);

}  // namespace quor::computer
