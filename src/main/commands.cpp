#include "main/commands.hpp"

#include "main/system_info.hpp"

namespace quor::app {

std::vector<core::CommandRow> main_commands(AppSettings settings) {
  using namespace core;
  const auto S = Mode::Sync;
  const auto A = Mode::Async;
  return {
      command("get_system_info", S, [server = settings.inference.server] { return read_system_info(server); }),
      command("check_ollama_warning", S, [data_dir = settings.data_dir] { return check_ollama_warning(data_dir); }),
      command("flag_ollama_crash", S, params(text("error_hint")),
              [data_dir = settings.data_dir](std::string error_hint) {
                return flag_ollama_crash(error_hint, data_dir);
              }),
      command("downgrade_ollama", A, [inference = settings.inference] { return downgrade_ollama(inference); }),
      command("restart_gateway", A, [gateway = settings.gateway] { return restart_gateway(gateway); }),
      command("read_gateway_token", A, [data_dir = settings.data_dir] { return read_gateway_token(data_dir); }),
      // Opens the calling window's developer tools, or closes them when open.
      command("toggle_devtools", A, params(window()), [](WindowHandle* window) -> Status {
        // Headless mode has no window to inspect.
        if (!window) return fail("No window to open developer tools in");
        window->toggle_devtools();
        return {};
      }),
  };
}

}  // namespace quor::app
