#include "shell/app_link.hpp"

#include <mutex>

namespace quor::shell {

void AppLink::attach(core::AppHandle& shell_app) {
  std::unique_lock lock(mutex_);
  shell_app_ = &shell_app;
}

void AppLink::cut() {
  std::unique_lock lock(mutex_);
  shell_app_ = nullptr;
}

void AppLink::exit(int code) {
  std::shared_lock lock(mutex_);
  if (shell_app_) shell_app_->exit(code);
}

void AppLink::restart() {
  std::shared_lock lock(mutex_);
  if (shell_app_) shell_app_->restart();
}

core::WindowHandle* AppLink::window(std::string_view label) {
  std::shared_lock lock(mutex_);
  return shell_app_ ? shell_app_->window(label) : nullptr;
}

core::Status AppLink::create_tray(core::TrayContents tray) {
  std::shared_lock lock(mutex_);
  if (!shell_app_) return core::fail("the application's shell has ended");
  return shell_app_->create_tray(std::move(tray));
}

void AppLink::emit(std::string_view event, const json& payload) {
  std::shared_lock lock(mutex_);
  if (shell_app_) shell_app_->events().emit(event, payload);
}

void AppLink::emit_ordered(std::string_view event, const ordered_json& payload) {
  std::shared_lock lock(mutex_);
  if (shell_app_) shell_app_->events().emit_ordered(event, payload);
}

}  // namespace quor::shell
