#include "scripts/system_control.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/files.hpp"
#include "core/quoting.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "scripts/runner.hpp"
#include "scripts/runner_internal.hpp"

namespace quor::scripts {

namespace {

bool reads_dark() {
  auto out = detail::run_program({"defaults", "read", "-g", "AppleInterfaceStyle"});
  return out && out->stdout_trimmed() == "Dark";
}

std::string base_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool has_letter_or_digit(const std::string& text) {
  // Any byte of a multi-byte character counts: such a name is a real word in some script.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
  });
}

// Where the system shows it: this process's arguments, NUL-separated.
std::string read_own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return {};
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  std::replace(raw.begin(), raw.end(), '\0', ' ');
  return raw;
}

std::string duration_text(std::uint64_t seconds) {
  if (seconds >= 60) return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
  return std::to_string(seconds) + "s";
}

// The timer's notification takes the label as a run argument, so no character of it is ever read
// as code.
Script timer_notification(const std::string& label) {
  return Script{ScriptLanguage::AppleScript,
                {"on run argv", "display notification (item 1 of argv) with title \"Quor Timer\"", "end run"},
                {label}};
}

constexpr const char* kNotFound = "Process not found or already stopped";

}  // namespace

std::string system_dark_mode_toggle(const DarkModeOptions& options) {
  const bool dark = reads_dark();
  const std::string script =
      std::string("do shell script \"osascript -e 'tell application \\\"System Events\\\" to tell appearance "
                  "preferences to set dark mode to ") +
      (dark ? "false" : "true") + "' &\"";
  (void)spawn_script(applescript(script));
  std::this_thread::sleep_for(options.settle);
  return reads_dark() ? "Dark mode: on" : "Dark mode: off";
}

core::Result<std::string> system_dnd_toggle() {
  const core::ProcessOutput read =
      QUOR_TRY(detail::run_program({"defaults", "-currentHost", "read", "com.apple.notificationcenterui", "doNotDisturb"}));
  const bool on = read.stdout_trimmed() == "1";
  QUOR_TRY(detail::run_program(
      {"defaults", "-currentHost", "write", "com.apple.notificationcenterui", "doNotDisturb", "-bool", on ? "0" : "1"}));
  (void)detail::run_program({"killall", "NotificationCenter"});
  return std::string(on ? "DND off" : "DND on");
}

OwnProcess own_process() {
  OwnProcess own;
  own.names = {"Quor", "hey-quor", "quor-gateway"};
  const std::string exe = core::running_program().value_or(std::filesystem::path()).string();
  if (!exe.empty()) own.names.push_back(base_name(exe));
  own.command_line = read_own_command_line();
  return own;
}

std::string literal_pattern(const std::string& name) {
  // "]" and "}" are plain characters once no "[" or "{" can open a bracket or a count, and
  // escaping them is undefined for extended expressions, so they stay as they are.
  static constexpr std::string_view kSpecial = "\\.[()*+?{|^$";
  std::string out;
  out.reserve(name.size() + 8);
  for (char c : name) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

core::Result<std::string> kill_app(const std::string& name, const KillAppOptions& options) {
  const std::string trimmed = core::trim(name);
  if (trimmed.empty()) return core::fail("No application name given");
  if (!has_letter_or_digit(trimmed)) return core::fail("Not an application name: '" + name + "'");
  const OwnProcess own = options.own ? *options.own : own_process();
  std::string bare = core::to_lower_ascii(trimmed);
  if (core::ends_with(bare, ".app")) bare.resize(bare.size() - 4);
  const bool names_us = std::any_of(own.names.begin(), own.names.end(),
                                    [&](const std::string& n) { return core::to_lower_ascii(n) == bare; });
  // pkill -f matches anywhere in a command line, so a name found in ours would end us too.
  if (names_us || own.command_line.find(name) != std::string::npos) {
    return core::fail("Refusing to stop Quor's own processes: '" + name + "'");
  }

  // A name that neither the quit request nor pkill can carry is refused before the grace is waited.
  const std::string literal = QUOR_TRY(core::applescript_literal(name));
  const bool quit = run_applescript("tell application \"" + literal + "\" to quit").has_value();
  std::this_thread::sleep_for(options.grace);
  const core::ProcessOutput out = QUOR_TRY(detail::run_program({"pkill", "-f", "--", literal_pattern(name)}));
  // An application that obeyed its quit request has left nothing for pkill to find: it was ended all
  // the same, and telling the user it was never there would be wrong.
  if (out.exit_code == 0 || quit) return "Killed: " + name;
  return "App '" + name + "' was already closed or not found";
}

void StartedCaffeinates::add(int pid) {
  std::lock_guard lock(mutex_);
  pids_.insert(pid);
}

bool StartedCaffeinates::contains(int pid) const {
  std::lock_guard lock(mutex_);
  return pids_.count(pid) > 0;
}

void StartedCaffeinates::remove(int pid) {
  std::lock_guard lock(mutex_);
  pids_.erase(pid);
}

core::Result<std::uint32_t> caffeinate_start(const std::optional<std::string>& reason, StartedCaffeinates& started) {
  if (reason) core::log_out("[Quor] Caffeinate started: Quor: " + *reason);
  core::DetachedLaunch launch;
  launch.argv = {"caffeinate", "-d", "-i"};
  const int pid = QUOR_TRY_PREFIX("Cannot start caffeinate: ", core::spawn_detached(launch));
  started.add(pid);
  return static_cast<std::uint32_t>(pid);
}

core::Result<std::string> caffeinate_stop(std::uint32_t pid, StartedCaffeinates& started) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return core::fail(kNotFound);
  const int id = static_cast<int>(pid);
  const std::string decimal = std::to_string(pid);

  // Only a keep-awake process is ours to end. The system's word on the command wins (an id of
  // ours that ended may have been given to another program since); without it, our own record.
  bool allowed = false;
  auto ps = detail::run_program({"ps", "-p", decimal, "-o", "comm="});
  if (ps) {
    allowed = base_name(ps->stdout_trimmed()) == "caffeinate";
  } else {
    allowed = started.contains(id);
  }
  if (!allowed) return core::fail(kNotFound);

  const core::ProcessOutput out = QUOR_TRY_PREFIX("Kill error: ", detail::run_program({"kill", decimal}));
  if (out.exit_code != 0) return core::fail(kNotFound);
  started.remove(id);
  core::log_out("[Quor] Caffeinate stopped (pid " + decimal + ")");
  return std::string("stopped");
}

core::Result<std::string> set_timer(std::uint64_t seconds, const std::optional<std::string>& label) {
  const std::string text = label.value_or("Timer done!");
  QUOR_TRY_PREFIX("Timer error: ", spawn_scripts_after(seconds, {timer_notification(text), applescript("beep 2")}));
  return "Timer set for " + duration_text(seconds) + " \xE2\x80\x94 \"" + text + "\"";
}

}  // namespace quor::scripts
