#pragma once
#include <vector>

#include "core/command.hpp"

namespace quor::observer {

// The observer's rows: switching and tuning it, its state, two probes and the observation store.
std::vector<core::CommandRow> observer_commands();

}  // namespace quor::observer
