#include "permissions/commands.hpp"

#include "permissions/permissions.hpp"

namespace quor::permissions {

std::vector<core::CommandRow> permissions_commands(const std::filesystem::path& home) {
  using namespace core;
  ProbeSettings probes;
  probes.home = home;
  return {
      command("check_permissions", Mode::Async, [probes] { return check_permissions(probes); }),
      command("open_permission_settings", Mode::Async, params(text("permission")),
              [](std::string permission) { return open_permission_settings(permission); }),
  };
}

}  // namespace quor::permissions
