#pragma once
// The application handle main hands to the components (the set-up hook's, and through the
// dispatcher every command's): the loops and tasks that keep it outlive the shell, so it forwards
// to the shell only while the shell runs. Once cut, events, exits and restarts go nowhere and no
// window is found, instead of reaching a shell that has been destroyed.
#include <shared_mutex>
#include <string_view>

#include "core/shell_handles.hpp"

namespace quor::shell {

class AppLink final : public core::AppHandle, private core::EventSink {
 public:
  // From now on calls go to `shell_app`.
  void attach(core::AppHandle& shell_app);
  // From now on calls go nowhere; returns once no call that reached the shell is still in it.
  void cut();

  void exit(int code) override;
  void restart() override;
  core::EventSink& events() override { return *this; }
  core::WindowHandle* window(std::string_view label) override;
  core::Status create_tray(core::TrayContents tray) override;

 private:
  void emit(std::string_view event, const json& payload) override;
  void emit_ordered(std::string_view event, const ordered_json& payload) override;

  // Held shared by every call through the link, so cut waits for those under way.
  std::shared_mutex mutex_;
  core::AppHandle* shell_app_ = nullptr;
};

}  // namespace quor::shell
