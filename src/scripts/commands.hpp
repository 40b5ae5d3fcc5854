#pragma once
#include <chrono>
#include <filesystem>
#include <vector>

#include "core/command.hpp"
#include "scripts/runner.hpp"

namespace quor::scripts {

// The asynchronous script, application, messaging and system-status commands; `home` is where the
// Messages database and the images' "~/" are (empty: there is none); `script_timeout` is how long
// script_applescript and script_jxa wait for their script.
std::vector<core::CommandRow> scripts_commands(const std::filesystem::path& home,
                                               std::chrono::milliseconds script_timeout = kOsascriptTimeout);

}  // namespace quor::scripts
