#pragma once
#include <filesystem>
#include <vector>

#include "core/command.hpp"

namespace quor::permissions {

// check_permissions (its Full Disk Access probe reads the Messages database under `home`),
// open_permission_settings.
std::vector<core::CommandRow> permissions_commands(const std::filesystem::path& home);

}  // namespace quor::permissions
