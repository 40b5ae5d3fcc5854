#include "permissions/commands.hpp"

#include "permissions/permissions.hpp"

namespace quor::permissions {

std::vector<core::CommandRow> permissions_commands() {
  using core::Mode;
  std::vector<core::CommandRow> rows;
  rows.push_back({"check_permissions", Mode::Async, {}, [](core::CallContext&) -> core::CommandResult {
                    return to_json(check_permissions());
                  }});
  rows.push_back({"open_permission_settings", Mode::Async, {core::text("permission")},
                  [](core::CallContext& ctx) -> core::CommandResult {
                    auto opened = open_permission_settings(ctx.arg<std::string>("permission"));
                    if (!opened) return core::fail(opened.error());
                    return json(*opened);
                  }});
  return rows;
}

}  // namespace quor::permissions
