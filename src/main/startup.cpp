#include "main/startup.hpp"

#include "core/log.hpp"
#include "main/data_dir.hpp"

namespace quor::app {

void init_stores() {}

core::Status app_setup(shell::SetupContext& context) {
  core::log_out("[Quor] App started successfully");
  ensure_quor_dir();

  if (context.main_window) context.main_window->focus();
  return {};
}

}  // namespace quor::app
