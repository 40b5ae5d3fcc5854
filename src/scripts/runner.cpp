#include "scripts/runner.hpp"

#include <exception>
#include <utility>

#include "core/quoting.hpp"
#include "scripts/runner_internal.hpp"

namespace quor::scripts {

namespace {

// The program and its arguments as every run passes them: "osascript", the language, the code
// pieces, then the run arguments after "--" (so none of them is ever read as an option).
std::vector<std::string> osascript_argv(const Script& script) {
  std::vector<std::string> argv{"osascript"};
  if (script.language == ScriptLanguage::JavaScript) {
    argv.push_back("-l");
    argv.push_back("JavaScript");
  }
  for (const auto& piece : script.code) {
    argv.push_back("-e");
    argv.push_back(piece);
  }
  if (!script.arguments.empty()) {
    argv.push_back("--");
    argv.insert(argv.end(), script.arguments.begin(), script.arguments.end());
  }
  return argv;
}

tl::expected<core::ProcessOutput, core::ProcessError> run_osascript_argv(std::vector<std::string> argv,
                                                                         const ScriptLimits& limits) {
  core::ProcessOptions options;
  options.argv = std::move(argv);
  options.stdin_data = "";
  options.timeout = limits.timeout;
  options.max_output = limits.max_output;
  return core::run_process(options);
}

}  // namespace

Script applescript(std::string code) { return Script{ScriptLanguage::AppleScript, {std::move(code)}, {}}; }

Script jxa(std::string code) { return Script{ScriptLanguage::JavaScript, {std::move(code)}, {}}; }

tl::expected<core::ProcessOutput, core::ProcessError> run_script(const Script& script, const ScriptLimits& limits) {
  return run_osascript_argv(osascript_argv(script), limits);
}

tl::expected<int, core::ProcessError> spawn_script(const Script& script) {
  core::DetachedLaunch launch;
  launch.argv = osascript_argv(script);
  return core::spawn_detached(launch);
}

tl::expected<int, core::ProcessError> spawn_scripts_after(std::uint64_t seconds, const std::vector<Script>& scripts) {
  // $0 is the shell's name and $1 the delay; the run arguments follow as ${2}, ${3}, ...
  core::DetachedLaunch launch;
  launch.argv = {"sh", "-c", "", "sh", std::to_string(seconds)};
  std::string line = "sleep \"$1\"";
  for (const auto& script : scripts) {
    Script fixed = script;
    fixed.arguments.clear();
    line += " &&";
    for (const auto& word : osascript_argv(fixed)) {
      auto quoted = core::shell_word(word);
      if (!quoted) return tl::unexpected(core::ProcessError{core::ProcessErrorKind::InvalidArgument, quoted.error()});
      line += " " + *quoted;
    }
    if (script.arguments.empty()) continue;
    line += " --";
    for (const auto& argument : script.arguments) {
      launch.argv.push_back(argument);
      line += " \"${" + std::to_string(launch.argv.size() - 4) + "}\"";
    }
  }
  launch.argv[2] = std::move(line);
  return core::spawn_detached(launch);
}

namespace {

// The scripts module's reading of a run: the time-out told apart from the script's own failure.
tl::expected<std::string, detail::OsaFailure> outcome_of(std::vector<std::string> argv,
                                                         std::chrono::milliseconds timeout) {
  try {
    auto out = run_osascript_argv(std::move(argv), ScriptLimits{timeout, std::nullopt});
    if (!out) {
      if (out.error().kind == core::ProcessErrorKind::TimedOut) {
        return tl::unexpected(detail::OsaFailure{true, kScriptTimedOut});
      }
      return tl::unexpected(detail::OsaFailure{false, "osascript error: " + out.error().message});
    }
    if (out->success()) return out->stdout_trimmed();
    return tl::unexpected(detail::OsaFailure{false, out->failure_text()});
  } catch (const std::exception& e) {
    return tl::unexpected(detail::OsaFailure{false, std::string("Thread error: ") + e.what()});
  }
}

core::Result<std::string> text_of(tl::expected<std::string, detail::OsaFailure> outcome) {
  if (!outcome) return core::fail(std::move(outcome.error().text));
  return std::move(*outcome);
}

}  // namespace

namespace detail {

tl::expected<std::string, OsaFailure> run_osascript_outcome(const Script& script, std::chrono::milliseconds timeout) {
  return outcome_of(osascript_argv(script), timeout);
}

}  // namespace detail

core::Result<std::string> run_osascript(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{"osascript"};
  argv.insert(argv.end(), args.begin(), args.end());
  return text_of(outcome_of(std::move(argv), timeout));
}

core::Result<std::string> run_applescript(const std::string& script, std::chrono::milliseconds timeout) {
  return text_of(detail::run_osascript_outcome(applescript(script), timeout));
}

// The code goes to osascript as an argument, which cannot carry a NUL: it is refused in the
// command's own words before anything runs.
core::Result<std::string> script_applescript(const std::string& code, std::chrono::milliseconds timeout) {
  QUOR_TRY_PREFIX("AppleScript failed: ", core::refuse_nul(code));
  return QUOR_TRY_PREFIX("AppleScript failed: ", run_applescript(code, timeout));
}

core::Result<std::string> script_jxa(const std::string& code, std::chrono::milliseconds timeout) {
  QUOR_TRY_PREFIX("JXA failed: ", core::refuse_nul(code));
  return QUOR_TRY_PREFIX("JXA failed: ", text_of(detail::run_osascript_outcome(jxa(code), timeout)));
}

core::Result<std::string> notify(const std::string& title, const std::string& body) {
  const std::string script = "display notification \"" +
                             QUOR_TRY_PREFIX("Notification error: ", core::applescript_literal(body)) +
                             "\" with title \"" +
                             QUOR_TRY_PREFIX("Notification error: ", core::applescript_literal(title)) + "\"";
  QUOR_TRY_PREFIX("Notification error: ", run_applescript(script));
  return std::string("notified");
}


std::string urlencoding_simple(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case ' ': out += "%20"; break;
      case '&': out += "%26"; break;
      case '?': out += "%3F"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace quor::scripts
