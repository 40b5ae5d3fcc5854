#pragma once
// Input synthesis: pointer moves, clicks, drags, scrolling, key combinations and typing, each one
// short JavaScript for Automation program that posts Quartz events. Programs hold only fixed
// text and numbers; typed text reaches the clipboard through `pbcopy`'s standard input.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/expected.hpp"

namespace quor::computer {

core::Result<std::string> mouse_move(double x, double y);
// "{button} click at ({x}, {y})"; "right" and "double" choose those clicks, anything else left.
core::Result<std::string> mouse_click(double x, double y, const std::optional<std::string>& button);
// "Dragged ({x1},{y1}) → ({x2},{y2})".
core::Result<std::string> mouse_drag(double x1, double y1, double x2, double y2);

struct ScrollOptions {
  std::chrono::milliseconds settle{20};  // after moving the pointer, before the wheel event
};
// "Scrolled {direction} {amount}"; the pointer moves first when both x and y are given.
core::Result<std::string> scroll(std::optional<double> x, std::optional<double> y, const std::string& direction,
                                 std::optional<std::int32_t> amount, const ScrollOptions& options = {});

// "Pressed {combo}", or "Unknown key: {last part}" without running anything.
core::Result<std::string> key_press(const std::string& combo);

struct KeyTypeOptions {
  std::chrono::milliseconds restore_after{200};  // before the saved clipboard text is put back
};
// Pastes `text` with Command+V and restores the clipboard's text afterwards; "Typed {n} chars".
core::Result<std::string> key_type(const std::string& text, const KeyTypeOptions& options = {});

}  // namespace quor::computer
