#include "computer/batch.hpp"

#include <array>
#include <string_view>

#include "computer/jxa.hpp"
#include "core/json_read.hpp"
#include "core/text.hpp"

namespace quor::computer {

namespace {

constexpr std::array<std::string_view, 10> kFields{"type", "x", "y", "x2", "y2",
                                                   "text", "key", "direction", "amount", "delay_ms"};

const std::vector<std::string>& header() {
  static const std::vector<std::string> lines = {
      "ObjC.import('CoreGraphics');",
      "ObjC.import('AppKit');",
      "var src = $.CGEventSourceCreate(1);",
      "var pb = $.NSPasteboard.generalPasteboard;",
      "function clickAt(x,y){var pt=$.CGPointMake(x,y);var d=$.CGEventCreateMouseEvent(src,1,pt,0);$.CGEventPost(0,d);"
      "delay(0.03);var u=$.CGEventCreateMouseEvent(src,2,pt,0);$.CGEventPost(0,u);}",
      "function moveTo(x,y){$.CGDisplayMoveCursorToPoint(0,$.CGPointMake(x,y));}",
      "function typeStr(s){pb.clearContents;pb.setStringForType($(s),$.NSPasteboardTypeString);var "
      "d=$.CGEventCreateKeyboardEvent(src,9,true);$.CGEventSetFlags(d,0x100000);$.CGEventPost(0,d);delay(0.02);var "
      "u=$.CGEventCreateKeyboardEvent(src,9,false);$.CGEventPost(0,u);}",
      "function pressKey(kc,flags){var d=$.CGEventCreateKeyboardEvent(src,kc,true);if(flags)$.CGEventSetFlags(d,flags);"
      "$.CGEventPost(0,d);delay(0.02);var u=$.CGEventCreateKeyboardEvent(src,kc,false);$.CGEventPost(0,u);}",
  };
  return lines;
}

// One field's value into the action; null leaves it absent.
core::Status read_field(ComputerAction& a, std::string_view key, const json& v) {
  if (key == "type") {
    a.type = QUOR_TRY(core::read_text(v));
    return {};
  }
  if (v.is_null()) return {};
  if (key == "x") a.x = QUOR_TRY(core::read_number(v));
  else if (key == "y") a.y = QUOR_TRY(core::read_number(v));
  else if (key == "x2") a.x2 = QUOR_TRY(core::read_number(v));
  else if (key == "y2") a.y2 = QUOR_TRY(core::read_number(v));
  else if (key == "text") a.text = QUOR_TRY(core::read_text(v));
  else if (key == "key") a.key = QUOR_TRY(core::read_text(v));
  else if (key == "direction") a.direction = QUOR_TRY(core::read_text(v));
  else if (key == "amount") a.amount = QUOR_TRY((core::read_integer<std::int32_t>(v, "i32")));
  else if (key == "delay_ms") a.delay_ms = QUOR_TRY((core::read_integer<std::uint64_t>(v, "u64")));
  return {};
}

std::string pause(double seconds) { return "delay(" + decimal(seconds) + ");"; }

}  // namespace

core::Result<ComputerAction> read_computer_action(const json& value) {
  ComputerAction action;
  if (value.is_array()) {
    if (value.size() != kFields.size()) {
      return core::fail("invalid length " + std::to_string(value.size()) +
                        ", expected struct ComputerAction with 10 elements");
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) QUOR_TRY(read_field(action, kFields[i], value[i]));
    return action;
  }
  if (!value.is_object()) return core::fail(core::invalid_type(value, "struct ComputerAction"));
  bool has_type = false;
  for (auto field : kFields) {
    auto it = value.find(field);
    if (it == value.end()) continue;
    if (field == "type") has_type = true;
    QUOR_TRY(read_field(action, field, *it));
  }
  if (!has_type) return core::fail(core::missing_field("type"));
  return action;
}

std::string batch_program(const std::vector<ComputerAction>& actions) {
  std::vector<std::string> lines = header();
  for (const auto& a : actions) {
    if (a.type == "click") {
      if (a.x && a.y) lines.push_back("clickAt(" + decimal(*a.x) + "," + decimal(*a.y) + ");");
    } else if (a.type == "move") {
      if (a.x && a.y) lines.push_back("moveTo(" + decimal(*a.x) + "," + decimal(*a.y) + ");");
    } else if (a.type == "type") {
      if (a.text) lines.push_back("typeStr(\"" + escape_js(*a.text) + "\");");
    } else if (a.type == "key") {
      if (a.key) {
        // The parts are taken as written: "cmd+ c" names the key " c", which has no code.
        std::vector<std::string> parts = split_plus(*a.key);
        if (auto code = keycode(parts.back())) {
          parts.pop_back();
          lines.push_back("pressKey(" + std::to_string(*code) + "," + std::to_string(modifier_flags(parts)) + ");");
        }
      }
    } else if (a.type == "scroll") {
      const std::string direction = a.direction.value_or("down");
      const std::int64_t n = a.amount.value_or(3);
      std::int64_t vertical = 0, horizontal = 0;
      if (direction == "up") vertical = n;
      else if (direction == "down") vertical = -n;
      else if (direction == "left") horizontal = n;
      else if (direction == "right") horizontal = -n;
      lines.push_back("var sc=$.CGEventCreateScrollWheelEvent(src,0,2," + std::to_string(vertical) + "," +
                      std::to_string(horizontal) + ");$.CGEventPost(0,sc);");
    } else if (a.type == "delay") {
      lines.push_back(pause(a.delay_ms ? static_cast<double>(*a.delay_ms) / 1000.0 : 0.1));
    }
    if (a.type != "delay") lines.push_back(pause(a.delay_ms ? static_cast<double>(*a.delay_ms) / 1000.0 : 0.05));
  }
  return core::join_lines(lines);
}

core::Result<std::string> batch_actions(const std::vector<ComputerAction>& actions) {
  if (actions.empty()) return std::string("No actions");
  QUOR_TRY(run_jxa(batch_program(actions)));
  return "Executed " + std::to_string(actions.size()) + " actions";
}

}  // namespace quor::computer
