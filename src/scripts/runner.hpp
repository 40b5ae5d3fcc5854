#pragma once
// The one way Quor runs AppleScript and JavaScript for Automation: `osascript` with an argument
// list, so script text and run arguments never pass through a shell, with an empty standard input
// (never the application's own, which is the headless channel), and under an optional time limit
// that ends the child's whole process group, so a frozen application never leaves a script
// process behind. The raw outcome is there for callers whose texts differ; run_osascript is the
// scripts module's own reading of it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/process.hpp"

namespace quor::scripts {

inline constexpr std::chrono::milliseconds kOsascriptTimeout{30000};

inline constexpr const char* kScriptTimedOut =
    "Script timed out after 30s \xE2\x80\x94 the target app may be frozen or unresponsive";

enum class ScriptLanguage { AppleScript, JavaScript };

// One script as osascript takes it.
struct Script {
  ScriptLanguage language = ScriptLanguage::AppleScript;
  std::vector<std::string> code;       // each piece one "-e"; osascript reads them as consecutive lines
  std::vector<std::string> arguments;  // the run handler's argv, after "--"
};

Script applescript(std::string code);
Script jxa(std::string code);

// How long a run may take and how much of each stream is kept (the rest is read and dropped).
// Neither bound by default.
struct ScriptLimits {
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::size_t> max_output;
};

// Runs the script to its end and answers what the process did, whatever its exit status. Blocks
// its caller: call it from a blocking-pool thread (as the dispatcher runs asynchronous command
// bodies), never from a task-pool thread.
tl::expected<core::ProcessOutput, core::ProcessError> run_script(const Script& script, const ScriptLimits& limits = {});

// Starts the script detached (streams on /dev/null, reaped in the background); answers its pid.
tl::expected<int, core::ProcessError> spawn_script(const Script& script);

// Starts one detached shell that waits `seconds`, then runs the scripts in order, each only when
// the one before it succeeded; answers the shell's pid. Run arguments reach the shell as its own
// positional parameters, never as text of its command line.
tl::expected<int, core::ProcessError> spawn_scripts_after(std::uint64_t seconds, const std::vector<Script>& scripts);

// Runs `osascript` with `args`; answers its trimmed standard output on exit 0, else its trimmed
// standard error (possibly empty), the time-out text, "osascript error: {}" when it cannot be
// started, or "Thread error: {}". Blocks its caller, as run_script does.
core::Result<std::string> run_osascript(const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout = kOsascriptTimeout);

// Runs caller-supplied script text unchanged (running it is their job).
core::Result<std::string> script_applescript(const std::string& code,
                                             std::chrono::milliseconds timeout = kOsascriptTimeout);
core::Result<std::string> script_jxa(const std::string& code,
                                     std::chrono::milliseconds timeout = kOsascriptTimeout);

// Posts a notification; answers "notified".
core::Result<std::string> notify(const std::string& title, const std::string& body);

// Encodes space, "&" and "?" only ("%20", "%26", "%3F"); everything else passes unchanged.
std::string urlencoding_simple(const std::string& text);

// Runs the AppleScript `script` ("-e", script).
core::Result<std::string> run_applescript(const std::string& script,
                                          std::chrono::milliseconds timeout = kOsascriptTimeout);

}  // namespace quor::scripts
