#pragma once
#include <filesystem>
#include <vector>

#include "core/command.hpp"

namespace quor::scripts {

// The asynchronous script, application, messaging and system-status commands; `home` is where the
// Messages database and the images' "~/" are (empty: there is none).
std::vector<core::CommandRow> scripts_commands(const std::filesystem::path& home);

}  // namespace quor::scripts
