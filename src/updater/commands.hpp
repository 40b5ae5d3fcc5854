#pragma once
#include <vector>

#include "core/command.hpp"
#include "updater/updater.hpp"

namespace quor::updater {

// install_update.
std::vector<core::CommandRow> updater_commands(UpdaterSettings settings = default_updater_settings());

}  // namespace quor::updater
