#pragma once
#include <vector>

#include "core/command.hpp"

namespace quor::permissions {

// check_permissions, open_permission_settings.
std::vector<core::CommandRow> permissions_commands();

}  // namespace quor::permissions
