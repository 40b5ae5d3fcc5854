#include "updater/commands.hpp"

namespace quor::updater {

std::vector<core::CommandRow> updater_commands(UpdaterSettings settings) {
  using namespace core;
  return {
      command("install_update", Mode::Async, params(app()),
              [settings = std::move(settings)](AppHandle* app) -> Result<std::string> {
                if (!app) return fail("No application handle");
                return install_update(*app, settings);
              }),
  };
}

}  // namespace quor::updater
