#include "main/window_commands.hpp"

namespace quor::app {

std::vector<core::CommandRow> window_commands() {
  return {
      {"toggle_devtools", core::Mode::Async, {core::window_param()},
       [](core::CallContext& ctx) -> core::CommandResult {
         // Headless mode has no window to inspect.
         if (!ctx.window()) return core::fail("No window to open developer tools in");
         ctx.window()->toggle_devtools();
         return ordered_json(nullptr);
       }},
  };
}

}  // namespace quor::app
