#include "updater/commands.hpp"

namespace quor::updater {

std::vector<core::CommandRow> updater_commands(UpdaterSettings settings) {
  std::vector<core::CommandRow> rows;
  rows.push_back({"install_update", core::Mode::Async, {core::app_param()},
                  [settings = std::move(settings)](core::CallContext& ctx) -> core::CommandResult {
                    if (!ctx.app()) return core::fail("No application handle");
                    auto done = install_update(*ctx.app(), settings);
                    if (!done) return core::fail(done.error());
                    return json(*done);
                  }});
  return rows;
}

}  // namespace quor::updater
