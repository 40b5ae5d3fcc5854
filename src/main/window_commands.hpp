#pragma once
#include <vector>

#include "core/command.hpp"

namespace quor::app {

// toggle_devtools: opens the calling window's developer tools, or closes them when open.
std::vector<core::CommandRow> window_commands();

}  // namespace quor::app
