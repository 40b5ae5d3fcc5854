#include "shell/tray.hpp"

namespace quor::shell {

std::vector<core::TrayMenuEntry> tray_menu() {
  auto item = [](std::string id, std::string text, bool enabled) {
    return core::TrayMenuEntry{std::move(id), std::move(text), enabled, false};
  };
  core::TrayMenuEntry separator{"", "", true, true};
  return {
      item("show", "Open Quor", true),
      separator,
      item("gateway", "Gateway: ws://localhost:18790", false),
      item("observer", "Observer: Active", false),
      item("heartbeat", "Heartbeat: Every 15min", false),
      item("imessage", "iMessage: Auto-reply on", false),
      separator,
      item("dating", "Dating", true),
      item("settings", "Settings...", true),
      separator,
      item("quit", "Quit Quor", true),
  };
}

core::TrayContents tray_contents(std::string icon) {
  core::TrayContents tray;
  tray.icon = std::move(icon);
  tray.tooltip = kTrayTooltip;
  tray.menu = tray_menu();
  tray.on_menu = handle_tray_menu;
  tray.on_icon_event = handle_tray_click;
  return tray;
}

core::Status build_tray(core::AppHandle& app, std::string icon) { return app.create_tray(tray_contents(std::move(icon))); }

void bring_forward(core::AppHandle& app) {
  core::WindowHandle* window = app.window("main");
  if (!window) return;
  window->show();
  window->unminimize();
  window->focus();
}

void handle_tray_menu(core::AppHandle& app, const std::string& id) {
  // "dating" and "settings" only bring the window forward: the page keeps the view it has.
  if (id == "show" || id == "dating" || id == "settings") {
    bring_forward(app);
  } else if (id == "quit") {
    app.exit(0);
  }
}

void handle_tray_click(core::AppHandle& app, const core::TrayIconEvent& event) {
  if (event.kind == core::TrayEventKind::Click && event.button == core::MouseButton::Left &&
      event.state == core::ButtonState::Up) {
    bring_forward(app);
  }
}

bool hide_window_on_close(core::WindowHandle& window, core::WindowEventKind event) {
  if (event != core::WindowEventKind::CloseRequested) return false;
  window.hide();
  return true;
}

}  // namespace quor::shell
