#pragma once
#include <filesystem>
#include <vector>

#include "core/command.hpp"

namespace quor::computer {

// The asynchronous computer-use commands: input, batches, inspection, window layouts, capture;
// screenshots are kept in the data folder `data_dir` (~/.quor; empty: there is no home).
std::vector<core::CommandRow> computer_commands(const std::filesystem::path& data_dir);

}  // namespace quor::computer
