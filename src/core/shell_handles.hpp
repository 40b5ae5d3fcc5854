#pragma once
// What the backend may ask of the window shell: pushing events to the page, the calling window,
// and the application itself. The GTK shell and the headless shell implement these.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace quor::core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Pushes a named event to the page; callable from any thread.
  virtual void emit(std::string_view event, const json& payload) = 0;
  // The same for a payload whose keys keep their order (a record written field by field): sinks
  // that write text keep that order, others take it as a plain value.
  virtual void emit_ordered(std::string_view event, const ordered_json& payload) { emit(event, json(payload)); }
};

// One event of the tray icon, as the window shell reports it.
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

// One entry of the tray menu; a separator has no id or text.
struct TrayMenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
};

class AppHandle;

// What the set-up hook asks the shell to show in the status area. The handlers run on the main thread.
struct TrayContents {
  std::string icon;     // themed icon name or image path
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  std::function<void(AppHandle&, const std::string& id)> on_menu;
  std::function<void(AppHandle&, const TrayIconEvent&)> on_icon_event;
};

// Window events the shell passes to the window-event handler.
enum class WindowEventKind { CloseRequested, Focused, Unfocused, Moved, Resized };

class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;
  virtual void toggle_devtools() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual bool is_visible() const = 0;
  virtual void unminimize() {}
  // Whether the web view's developer tools are open; an error when the shell cannot tell.
  virtual Result<bool> devtools_open() const { return fail("developer tools are not available"); }
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
  virtual EventSink& events() = 0;
  // The window with this label, or null.
  virtual WindowHandle* window(std::string_view label) {
    (void)label;
    return nullptr;
  }
  // Shows the tray icon with its menu; it stays until the process ends. A shell without a status
  // area accepts the tray description and shows nothing.
  virtual Status create_tray(TrayContents tray) {
    (void)tray;
    return {};
  }
};

}  // namespace quor::core
