#include "computer/inspect.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "computer/jxa.hpp"
#include "core/json_read.hpp"
#include "core/text.hpp"
#include "scripts/runner.hpp"

namespace quor::computer {

namespace {

// A number of the printed object, or the fallback when the key is missing or not a number.
double number_or(const json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

// Drops the fraction; negative values give 0 and values past the range the largest value.
std::uint32_t to_u32(double value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace

core::Result<std::pair<double, double>> mouse_position() {
  const std::string output = QUOR_TRY(run_jxa_output(
      "ObjC.import('AppKit'); var p = $.NSEvent.mouseLocation; var h = $.NSScreen.mainScreen.frame.size.height; "
      "JSON.stringify({x: p.x, y: h - p.y})"));
  const json value = QUOR_TRY(core::parse_json(output));
  return std::make_pair(number_or(value, "x", 0), number_or(value, "y", 0));
}

core::Result<std::pair<std::uint32_t, std::uint32_t>> screen_size() {
  const std::string output = QUOR_TRY(run_jxa_output(
      "ObjC.import('AppKit'); var s = $.NSScreen.mainScreen.frame; JSON.stringify({w: s.size.width, h: "
      "s.size.height})"));
  const json value = QUOR_TRY(core::parse_json(output));
  return std::make_pair(to_u32(number_or(value, "w", 1920)), to_u32(number_or(value, "h", 1080)));
}

core::Result<std::string> frontmost_app() {
  return run_jxa_output("Application('System Events').processes.whose({frontmost: true})[0].name()");
}

const std::string& list_windows_program() {
  static const std::string text = core::program({
      "var se = Application(\"System Events\");",
      "var procs = se.processes.whose({backgroundOnly: false});",
      "var result = [];",
      "for (var i = 0; i < procs.length; i++) {",
      "    try {",
      "        var p = procs[i];",
      "        var name = p.name();",
      "        var wins = p.windows();",
      "        for (var j = 0; j < wins.length; j++) {",
      "            try {",
      "                var w = wins[j];",
      "                var pos = w.position();",
      "                var sz = w.size();",
      "                result.push({app: name, title: w.name(), x: pos[0], y: pos[1], width: sz[0], height: sz[1]});",
      "            } catch(e) {}",
      "        }",
      "    } catch(e) {}",
      "}",
      "JSON.stringify(result);",
  });
  return text;
}

core::Result<json> list_all_windows() {
  const std::string output = QUOR_TRY(run_jxa_output(list_windows_program()));
  auto value = core::parse_json(output);
  if (!value) return core::fail("Parse error");
  return std::move(*value);
}

std::string find_element_program(const std::string& app, const std::string& description) {
  const std::string name = escape_js(app);
  const std::string needle = escape_js(core::unicode_lower(description));
  return core::program({
      "var app = Application(\"" + name + "\");",
      "app.includeStandardAdditions = true;",
      "var proc = Application(\"System Events\").processes[\"" + name + "\"];",
      "var wins = proc.windows();",
      "var results = [];",
      "function searchElement(el, depth) {",
      "    if (depth > 5) return;",
      "    try {",
      "        var desc = el.description();",
      "        var name = el.name();",
      "        var role = el.role();",
      "        var pos = el.position();",
      "        var sz = el.size();",
      "        if ((desc && desc.toLowerCase().includes(\"" + needle + "\")) ||",
      "            (name && name.toLowerCase().includes(\"" + needle + "\")) ||",
      "            (role && role.toLowerCase().includes(\"" + needle + "\"))) {",
      "            results.push({",
      "                name: name || \"\",",
      "                role: role || \"\",",
      "                description: desc || \"\",",
      "                x: pos[0] + sz[0]/2,",
      "                y: pos[1] + sz[1]/2,",
      "                width: sz[0],",
      "                height: sz[1]",
      "            });",
      "        }",
      "        var children = el.uiElements();",
      "        for (var i = 0; i < children.length && i < 50; i++) {",
      "            searchElement(children[i], depth + 1);",
      "        }",
      "    } catch(e) {}",
      "}",
      "for (var w = 0; w < wins.length; w++) {",
      "    searchElement(wins[w], 0);",
      "}",
      "JSON.stringify(results.slice(0, 10));",
  });
}

core::Result<json> find_element(const std::string& app, const std::string& description) {
  const std::string output = QUOR_TRY(run_jxa_output(find_element_program(app, description)));
  if (output.empty()) return json::array();
  auto value = core::parse_json(output);
  if (!value) return core::fail("Parse error");
  return std::move(*value);
}

core::Result<std::string> window_manage(const std::string& action) {
  std::string fourth, fifth;
  if (action == "maximize" || action == "fullscreen") {
    fourth = "        set position of window 1 to {0, 25}";
    fifth = "        set size of window 1 to {1920, 1080}";
  } else if (action == "left-half") {
    fourth = "        set position of window 1 to {0, 25}";
    fifth = "        set size of window 1 to {960, 1080}";
  } else if (action == "right-half") {
    fourth = "        set position of window 1 to {960, 25}";
    fifth = "        set size of window 1 to {960, 1080}";
  } else if (action == "center") {
    fourth = "        set size of window 1 to {1200, 800}";
    fifth = "        set position of window 1 to {360, 140}";
  } else {
    return core::fail("Unknown action: " + action + ". Use maximize/left-half/right-half/center");
  }
  const std::string script = core::join_lines({
      "tell application \"System Events\"",
      "    set frontApp to name of first application process whose frontmost is true",
      "    tell process frontApp",
      fourth,
      fifth,
      "    end tell",
      "end tell",
  });
  QUOR_TRY_PREFIX("Window manage error: ", scripts::run_applescript(script));
  return "Window: " + action;
}

}  // namespace quor::computer
