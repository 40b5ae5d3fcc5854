#pragma once
// Command rows of the application itself: system information, the inference-server flags and
// downgrade, the gateway's restart and token, and the window's developer tools.
#include <vector>

#include "core/command.hpp"
#include "main/settings.hpp"

namespace quor::app {

std::vector<core::CommandRow> main_commands(AppSettings settings = {});

}  // namespace quor::app
