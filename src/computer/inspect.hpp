#pragma once
// Where things are before the model clicks or types: the pointer, the main screen's size, the
// frontmost application, the open windows and the controls matching a label; and fixed layouts
// for the frontmost window.
#include <cstdint>
#include <string>
#include <utility>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace quor::computer {

// [x, y] with the origin at the top left of the main display.
core::Result<std::pair<double, double>> mouse_position();
// [width, height] in points; 1920 and 1080 stand in for a missing or non-numeric value.
core::Result<std::pair<std::uint32_t, std::uint32_t>> screen_size();
// The frontmost process's name, empty when it cannot be read.
core::Result<std::string> frontmost_app();
// Every window of every foreground process ({app, height, title, width, x, y}), or "Parse error".
core::Result<json> list_all_windows();
// At most 10 elements of `app` whose description, name or role contains `description`
// (case-insensitive), each with its centre point; an empty list when nothing was printed.
core::Result<json> find_element(const std::string& app, const std::string& description);
// Moves and sizes the frontmost window to one of the fixed layouts of a 1920×1080 display.
core::Result<std::string> window_manage(const std::string& action);

// The programs, for whoever needs to see exactly what runs.
std::string find_element_program(const std::string& app, const std::string& description);
const std::string& list_windows_program();

}  // namespace quor::computer
