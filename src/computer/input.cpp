#include "computer/input.hpp"

#include <thread>
#include <vector>

#include "computer/jxa.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace quor::computer {

namespace {

const std::string kImport = "ObjC.import('CoreGraphics');";
const std::string kSource = "var src = $.CGEventSourceCreate(1);";

std::string point(double x, double y) { return "$.CGPointMake(" + decimal(x) + ", " + decimal(y) + ")"; }

// Puts `text` on the clipboard through pbcopy's standard input; answers the failure's description.
core::Status copy_to_clipboard(const std::string& text) {
  core::ProcessOptions run_options;
  run_options.argv = {"pbcopy"};
  run_options.stdin_data = text;
  QUOR_TRY(core::run_process(run_options));
  return {};
}

}  // namespace

core::Result<std::string> mouse_move(double x, double y) {
  return run_jxa(kImport + " $.CGDisplayMoveCursorToPoint(0, " + point(x, y) + ")");
}

core::Result<std::string> mouse_click(double x, double y, const std::optional<std::string>& button) {
  const std::string label = button.value_or("left");
  int down = 1, up = 2, number = 0;
  bool twice = false;
  if (label == "right") {
    down = 3;
    up = 4;
    number = 1;
  } else if (label == "double") {
    twice = true;
  }
  const std::string state_down = twice ? "$.CGEventSetIntegerValueField(down, 1, 2);" : "";
  const std::string state_up = twice ? "$.CGEventSetIntegerValueField(up, 1, 2);" : "";
  QUOR_TRY(run_jxa(core::program({
      kImport,
      kSource,
      "var pt = " + point(x, y) + ";",
      "var down = $.CGEventCreateMouseEvent(src, " + std::to_string(down) + ", pt, " + std::to_string(number) + ");",
      state_down,
      "$.CGEventPost(0, down);",
      "delay(0.03);",
      "var up = $.CGEventCreateMouseEvent(src, " + std::to_string(up) + ", pt, " + std::to_string(number) + ");",
      state_up,
      "$.CGEventPost(0, up);",
  })));
  return label + " click at (" + decimal(x) + ", " + decimal(y) + ")";
}

core::Result<std::string> mouse_drag(double x1, double y1, double x2, double y2) {
  const std::string a = decimal(x1), b = decimal(y1), c = decimal(x2), d = decimal(y2);
  QUOR_TRY(run_jxa(core::program({
      kImport,
      kSource,
      "var p1 = $.CGPointMake(" + a + ", " + b + ");",
      "var p2 = $.CGPointMake(" + c + ", " + d + ");",
      "var down = $.CGEventCreateMouseEvent(src, 1, p1, 0);",
      "$.CGEventPost(0, down);",
      "delay(0.05);",
      "// Smooth drag in steps",
      "var steps = 10;",
      "for (var i = 1; i <= steps; i++) {",
      "    var px = " + a + " + (" + c + " - " + a + ") * i / steps;",
      "    var py = " + b + " + (" + d + " - " + b + ") * i / steps;",
      "    var drag = $.CGEventCreateMouseEvent(src, 6, $.CGPointMake(px, py), 0); // kCGEventLeftMouseDragged",
      "    $.CGEventPost(0, drag);",
      "    delay(0.02);",
      "}",
      "var up = $.CGEventCreateMouseEvent(src, 2, p2, 0);",
      "$.CGEventPost(0, up);",
  })));
  return "Dragged (" + a + "," + b + ") \xE2\x86\x92 (" + c + "," + d + ")";
}

core::Result<std::string> scroll(std::optional<double> x, std::optional<double> y, const std::string& direction,
                                 std::optional<std::int32_t> amount, const ScrollOptions& options) {
  if (x && y) {
    (void)mouse_move(*x, *y);  // a pointer that did not move still lets the wheel turn
    std::this_thread::sleep_for(options.settle);
  }
  const std::int64_t n = amount.value_or(3);
  std::int64_t vertical = 0, horizontal = 0;
  if (direction == "up") {
    vertical = n;
  } else if (direction == "down") {
    vertical = -n;
  } else if (direction == "left") {
    horizontal = n;
  } else if (direction == "right") {
    horizontal = -n;
  } else {
    return core::fail("Unknown direction: " + direction);
  }
  QUOR_TRY(run_jxa(core::program({
      kImport,
      kSource,
      "var scroll = $.CGEventCreateScrollWheelEvent(src, 0, 2, " + std::to_string(vertical) + ", " +
          std::to_string(horizontal) + ");",
      "$.CGEventPost(0, scroll);",
  })));
  return "Scrolled " + direction + " " + std::to_string(n);
}

core::Result<std::string> key_press(const std::string& combo) {
  std::vector<std::string> parts = split_plus(combo);
  for (auto& part : parts) part = core::trim(part);
  const std::string key = parts.back();
  auto code = keycode(key);
  if (!code) return core::fail("Unknown key: " + key);
  parts.pop_back();
  const std::uint64_t flags = modifier_flags(parts);
  const std::string down_flags = flags ? "$.CGEventSetFlags(down, " + std::to_string(flags) + ");" : "";
  const std::string up_flags = flags ? "$.CGEventSetFlags(up, " + std::to_string(flags) + ");" : "";
  const std::string kc = std::to_string(*code);
  QUOR_TRY(run_jxa(core::program({
      kImport,
      kSource,
      "var down = $.CGEventCreateKeyboardEvent(src, " + kc + ", true);",
      down_flags,
      "$.CGEventPost(0, down);",
      "delay(0.02);",
      "var up = $.CGEventCreateKeyboardEvent(src, " + kc + ", false);",
      up_flags,
      "$.CGEventPost(0, up);",
  })));
  return "Pressed " + combo;
}

core::Result<std::string> key_type(const std::string& text, const KeyTypeOptions& options) {
  std::optional<std::string> saved;
  {
    core::ProcessOptions run_options;
    run_options.argv = {"pbpaste"};
    run_options.stdin_data = "";
    if (auto out = core::run_process(run_options)) saved = out->stdout_text();
  }
  QUOR_TRY(copy_to_clipboard(text));
  QUOR_TRY(run_jxa(core::program({
      kImport,
      kSource,
      "var down = $.CGEventCreateKeyboardEvent(src, 9, true);",
      "$.CGEventSetFlags(down, 0x100000);",
      "$.CGEventPost(0, down);",
      "delay(0.02);",
      "var up = $.CGEventCreateKeyboardEvent(src, 9, false);",
      "$.CGEventPost(0, up);",
  })));
  if (saved) {
    // The paste needs a moment to read the clipboard before the old text goes back; nobody waits
    // for the restore and its failures change nothing for the caller.
    try {
      std::thread([saved = std::move(*saved), delay = options.restore_after] {
        std::this_thread::sleep_for(delay);
        (void)copy_to_clipboard(saved);
      }).detach();
    } catch (...) {
    }
  }
  return "Typed " + std::to_string(core::utf8_char_count(text)) + " chars";
}

}  // namespace quor::computer
