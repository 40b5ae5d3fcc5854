#include "computer/jxa.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "core/text.hpp"
#include "scripts/runner.hpp"

namespace quor::computer {

namespace {

// Window and element lists can be long, but never this long; more is read and dropped.
constexpr std::size_t kMaxProgramOutput = 16 * 1024 * 1024;

tl::expected<core::ProcessOutput, core::ProcessError> run_program(const std::string& program) {
  return scripts::run_script(scripts::jxa(program), {.timeout = std::nullopt, .max_output = kMaxProgramOutput});
}

struct KeyName {
  std::string_view name;
  std::uint16_t code;
};

constexpr std::array<KeyName, 60> kKeys{{
    {"a", 0},        {"s", 1},          {"d", 2},         {"f", 3},       {"h", 4},
    {"g", 5},        {"z", 6},          {"x", 7},         {"c", 8},       {"v", 9},
    {"b", 11},       {"q", 12},         {"w", 13},        {"e", 14},      {"r", 15},
    {"y", 16},       {"t", 17},         {"1", 18},        {"2", 19},      {"3", 20},
    {"4", 21},       {"6", 22},         {"5", 23},        {"9", 25},      {"7", 26},
    {"8", 28},       {"0", 29},         {"o", 31},        {"u", 32},      {"i", 34},
    {"p", 35},       {"l", 37},         {"j", 38},        {"k", 40},      {"n", 45},
    {"m", 46},       {"return", 36},    {"enter", 36},    {"tab", 48},    {"space", 49},
    {"delete", 51},  {"backspace", 51}, {"escape", 53},   {"esc", 53},    {"f1", 122},
    {"f2", 120},     {"f3", 99},        {"f4", 118},      {"f5", 96},     {"f6", 97},
    {"f7", 98},      {"f8", 100},       {"left", 123},    {"leftarrow", 123},
    {"right", 124},  {"rightarrow", 124}, {"down", 125},  {"downarrow", 125},
    {"up", 126},     {"uparrow", 126},
}};

void append_u_escape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

}  // namespace

core::Result<std::string> run_jxa(const std::string& program) {
  const core::ProcessOutput out = QUOR_TRY_PREFIX("JXA error: ", run_program(program));
  if (!out.success()) return core::fail("JXA failed: " + out.failure_text());
  return out.stdout_trimmed();
}

core::Result<std::string> run_jxa_output(const std::string& program) {
  const core::ProcessOutput out = QUOR_TRY(run_program(program));
  return out.stdout_trimmed();
}

std::optional<std::uint16_t> keycode(std::string_view name) {
  const std::string lower = core::unicode_lower(name);
  for (const auto& key : kKeys) {
    if (key.name == lower) return key.code;
  }
  return std::nullopt;
}

std::uint64_t modifier_flag(std::string_view word) {
  const std::string lower = core::unicode_lower(word);
  if (lower == "cmd" || lower == "command") return 0x100000;
  if (lower == "shift") return 0x20000;
  if (lower == "ctrl" || lower == "control") return 0x40000;
  if (lower == "alt" || lower == "option") return 0x80000;
  return 0;
}

std::uint64_t modifier_flags(const std::vector<std::string>& words) {
  std::uint64_t flags = 0;
  for (const auto& word : words) flags |= modifier_flag(word);
  return flags;
}

std::string decimal(double value) {
  // Fixed notation with no precision given is the shortest text that reads back exactly.
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

std::string escape_js(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      append_u_escape(out, c);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a line inside a JavaScript literal in older engines.
      append_u_escape(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 3;
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

std::vector<std::string> split_plus(std::string_view combo) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = combo.find('+', start);
    if (plus == std::string_view::npos) {
      parts.emplace_back(combo.substr(start));
      break;
    }
    parts.emplace_back(combo.substr(start, plus - start));
    start = plus + 1;
  }
  return parts;
}

}  // namespace quor::computer
