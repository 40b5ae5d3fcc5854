#pragma once
// What the backend may ask of the window shell: pushing events to the page, the calling window,
// and the application itself. The GTK shell and the headless shell implement these.
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace quor::core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Pushes a named event to the page; callable from any thread.
  virtual void emit(std::string_view event, const json& payload) = 0;
};

class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;
  virtual void toggle_devtools() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual bool is_visible() const = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
  virtual EventSink& events() = 0;
};

}  // namespace quor::core
