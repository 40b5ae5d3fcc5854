#include "scripts/system_status.hpp"

#include "core/process.hpp"
#include "core/text.hpp"
#include "scripts/runner.hpp"
#include "scripts/runner_internal.hpp"

namespace quor::scripts {

namespace {

// Lines split at line feeds, a carriage return before one dropped; a final piece without a line
// feed counts when it is not empty.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = nl + 1;
  }
  return lines;
}

std::optional<std::uint32_t> parse_u32(const std::string& text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

core::Result<std::string> clipboard_read() {
  const core::ProcessOutput out = QUOR_TRY_PREFIX("Clipboard read error: ", detail::run_program({"pbpaste"}));
  return out.stdout_text();
}

core::Result<std::string> clipboard_write(const std::string& text) {
  core::ProcessOptions options;
  options.argv = {"pbcopy"};
  options.stdin_data = text;
  auto out = core::run_process(options);
  if (!out) {
    if (out.error().kind == core::ProcessErrorKind::Io) return core::fail("Clipboard pipe error: " + out.error().message);
    return core::fail("Clipboard write error: " + out.error().message);
  }
  return std::string("copied");
}

core::Result<BatteryReport> system_battery() {
  const core::ProcessOutput out = QUOR_TRY_PREFIX("pmset error: ", detail::run_program({"pmset", "-g", "batt"}));
  return BatteryReport{out.stdout_trimmed()};
}

core::Result<std::string> disk_space() {
  const core::ProcessOutput out = QUOR_TRY(detail::run_program({"df", "-h", "/"}));
  return out.stdout_trimmed();
}

std::optional<std::string> airport_network_from_profile(const std::string& report) {
  // The connected network is the first heading nested under "Current Network Information:"; the
  // report's other headings (its sections, the interfaces, nearby networks) name no connection.
  auto indent = [](const std::string& raw) { return raw.find_first_not_of(" \t"); };
  std::optional<std::size_t> section;  // the indentation of the heading, once found
  for (const auto& raw : split_lines(report)) {
    std::string line = core::trim(raw);
    if (line.empty()) continue;
    if (!section) {
      if (core::starts_with(line, "Current Network Information:")) section = indent(raw);
      continue;
    }
    if (!core::ends_with(line, ":")) continue;
    // A heading at the section's own depth or above ends it: nothing is connected.
    if (indent(raw) <= *section) return std::nullopt;
    while (!line.empty() && line.back() == ':') line.pop_back();
    if (line.empty()) return std::nullopt;
    return line;
  }
  return std::nullopt;
}

WifiNetwork wifi_status() {
  static constexpr std::string_view kPrefix = "Current Wi-Fi Network: ";
  if (auto out = detail::run_program({"networksetup", "-getairportnetwork", "en0"})) {
    const std::string text = out->stdout_trimmed();
    if (core::starts_with(text, kPrefix)) return WifiNetwork{text.substr(kPrefix.size())};
  }
  if (auto out = detail::run_program({"system_profiler", "SPAirPortDataType"})) {
    if (auto name = airport_network_from_profile(out->stdout_text())) return WifiNetwork{*name};
  }
  return WifiNetwork{"unknown"};
}

std::vector<std::string> list_running_apps() {
  auto r = run_applescript(
      "tell application \"System Events\" to return name of every application process whose background only is "
      "false");
  const std::string output = r ? *r : std::string();
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t sep = output.find(", ", start);
    std::string piece = output.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (!piece.empty()) names.push_back(std::move(piece));
    if (sep == std::string::npos) break;
    start = sep + 2;
  }
  return names;
}

core::Result<std::uint32_t> system_volume_get() {
  const std::string volume = QUOR_TRY_PREFIX("Volume error: ", run_applescript("output volume of (get volume settings)"));
  auto level = parse_u32(volume);
  if (!level) return core::fail("Cannot parse volume");
  return *level;
}

core::Result<std::string> system_volume_set(std::uint32_t level) {
  const std::uint32_t used = level < 100 ? level : 100;
  QUOR_TRY_PREFIX("Volume set error: ", run_applescript("set volume output volume " + std::to_string(used)));
  return "Volume set to " + std::to_string(used);
}

core::Result<std::string> top_processes(std::optional<std::uint32_t> count) {
  const std::uint64_t n = count.value_or(10);
  const core::ProcessOutput out = QUOR_TRY(detail::run_program({"ps", "-eo", "pid,%cpu,%mem,comm", "-r"}));
  auto lines = split_lines(out.stdout_text());
  if (lines.size() > n + 1) lines.resize(n + 1);
  return core::join_lines(lines);
}

}  // namespace quor::scripts
