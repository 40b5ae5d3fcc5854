#pragma once
// The status-area icon with its menu, and the handlers for its events and for the window's close
// button. Everything here acts on the window labelled "main"; handlers never report or print.
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/shell_handles.hpp"

namespace quor::shell {

inline constexpr const char* kTrayTooltip = "Quor — Your AI (running)";

// The menu top to bottom; the four status lines are fixed labels, always disabled.
std::vector<core::TrayMenuEntry> tray_menu();

// The complete tray: icon, tooltip, menu and the two handlers below.
core::TrayContents tray_contents(std::string icon);

// Builds the tray through the shell (the set-up hook's tray step); the shell's failure is returned.
core::Status build_tray(core::AppHandle& app, std::string icon);

// Show, unminimise, focus, in this order; nothing when there is no window "main".
void bring_forward(core::AppHandle& app);

void handle_tray_menu(core::AppHandle& app, const std::string& id);
void handle_tray_click(core::AppHandle& app, const core::TrayIconEvent& event);

// The window-event handler: a close request hides the window. Answers true when the close must be
// prevented.
bool hide_window_on_close(core::WindowHandle& window, core::WindowEventKind event);

}  // namespace quor::shell
