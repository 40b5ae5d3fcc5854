#include "permissions/commands.hpp"

#include "permissions/permissions.hpp"

namespace quor::permissions {

std::vector<core::CommandRow> permissions_commands() {
  using namespace core;
  return {
      command("check_permissions", Mode::Async, [] { return check_permissions(); }),
      command("open_permission_settings", Mode::Async, params(text("permission")),
              [](std::string permission) { return open_permission_settings(permission); }),
  };
}

}  // namespace quor::permissions
