#pragma once
#include <vector>

#include "core/command.hpp"

namespace quor::app {

// Every command of the application, each component contributing the rows it owns.
std::vector<core::CommandRow> command_table();

}  // namespace quor::app
