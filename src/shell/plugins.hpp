#pragma once
// Plug-in operations of the page ("plugin:<plugin>|<operation>"): they never reach the command
// table. Each operation must be granted by the application context's capability.
#include <functional>
#include <map>
#include <string>

#include "core/shell_handles.hpp"
#include "shell/call.hpp"
#include "shell/secrets.hpp"

namespace quor::shell {

// Called on the main thread; `reply` takes exactly one answer from any thread.
using PluginHandler = std::function<void(const json& args, std::function<void(Answer)> reply)>;

class PluginRouter {
 public:
  // `operation` is "<plugin>|<operation>", e.g. "shell|open". A later add replaces an earlier one.
  void add(const std::string& operation, PluginHandler handler);
  // Takes every operation of `other`, replacing one of the same name.
  void add_all(const PluginRouter& other);
  // False when the name does not begin with "plugin:"; otherwise the call is answered (by its
  // handler, or with a refusal when the operation is unknown or not granted).
  bool route(Call& call) const;

 private:
  std::map<std::string, PluginHandler> handlers_;
};

// Opens an http, https, mailto or tel address with the desktop's default handler (xdg-open,
// through the process runner). Other addresses (files, scripts, custom schemes) are refused.
core::Status open_external(const std::string& address);

struct StandardPlugins {
  core::AppHandle* app = nullptr;
  SecretStore* secrets = nullptr;  // no secrets routes when null
  // Runs blocking work (child processes, the secret service) away from the main thread.
  std::function<void(std::function<void()>)> run_blocking;
};

// event|listen, event|unlisten, event|emit, shell|open, process|exit, process|restart,
// secrets|get, secrets|set, secrets|delete.
void add_standard_plugins(PluginRouter& router, const StandardPlugins& deps);

}  // namespace quor::shell
