#pragma once
#include <vector>

#include "core/command.hpp"
#include "main/settings.hpp"

namespace quor::app {

// Every command of the application, each component contributing the rows it owns; the rows that
// reach the inference servers or the gateway get their addresses from `settings`.
std::vector<core::CommandRow> command_table(const AppSettings& settings = {});

}  // namespace quor::app
