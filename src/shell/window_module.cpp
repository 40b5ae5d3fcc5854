#include "shell/window_module.hpp"

#include <dlfcn.h>

#include <string>
#include <utility>

namespace quor::shell {

core::Result<WindowShell> load_window_shell(const std::filesystem::path& dir, core::StateRegistry& states,
                                            core::Runtime& runtime, GtkShell::Options options) {
  const std::filesystem::path file = dir / kWindowModuleFile;
  // Every symbol is bound now, so a module that does not fit this program fails here, with the
  // loader's reason, instead of at its first call.
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = ::dlerror();
    return core::fail("cannot load the window module: " + std::string(why ? why : file.string()));
  }
  auto* make = reinterpret_cast<MakeWindowShell>(::dlsym(module, kMakeWindowShellSymbol));
  if (!make) return core::fail("the window module " + file.string() + " has no " + kMakeWindowShellSymbol);
  WindowShell out;
  make(states, runtime, std::move(options), out);
  return out;
}

}  // namespace quor::shell
