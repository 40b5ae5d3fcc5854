// The window module's entry point: the one symbol the program looks up in it.
#include <memory>
#include <type_traits>
#include <utility>

#include "shell/window_module.hpp"

extern "C" __attribute__((visibility("default"))) void quor_make_window_shell(quor::core::StateRegistry& states,
                                                                              quor::core::Runtime& runtime,
                                                                              quor::shell::GtkShell::Options options,
                                                                              quor::shell::WindowShell& out) {
  auto shell = std::make_unique<quor::shell::GtkShell>(states, runtime, std::move(options));
  out.app = &shell->app_handle();
  out.shell = std::move(shell);
}

static_assert(std::is_same_v<decltype(&quor_make_window_shell), quor::shell::MakeWindowShell>,
              "the entry point is of the type the program calls it as");
