#pragma once
// The one way the scripts module runs AppleScript and JavaScript for Automation: `osascript`
// with an argument list, under a time limit that also ends the child, so a frozen application
// never leaves a script process behind.
#include <chrono>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace quor::scripts {

inline constexpr std::chrono::milliseconds kOsascriptTimeout{30000};

inline constexpr const char* kScriptTimedOut =
    "Script timed out after 30s \xE2\x80\x94 the target app may be frozen or unresponsive";

// Runs `osascript` with `args`; answers its trimmed standard output on exit 0, else its trimmed
// standard error (possibly empty), the time-out text, "osascript error: {}" when it cannot be
// started, or "Thread error: {}". Blocks its caller: call it from a blocking-pool thread (as the
// dispatcher runs asynchronous command bodies), never from a task-pool thread.
core::Result<std::string> run_osascript(const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout = kOsascriptTimeout);

// Runs caller-supplied script text unchanged (running it is their job).
core::Result<std::string> script_applescript(const std::string& code,
                                             std::chrono::milliseconds timeout = kOsascriptTimeout);
core::Result<std::string> script_jxa(const std::string& code,
                                     std::chrono::milliseconds timeout = kOsascriptTimeout);

// Posts a notification; answers "notified".
core::Result<std::string> notify(const std::string& title, const std::string& body);

// Escapes text for a double-quoted AppleScript string literal: backslashes doubled first, then
// every double quote preceded by a backslash. Nothing else changes, so the text always stays
// inside the literal that encloses it.
std::string escape_applescript(const std::string& text);

// Encodes space, "&" and "?" only ("%20", "%26", "%3F"); everything else passes unchanged.
std::string urlencoding_simple(const std::string& text);

// Runs the AppleScript `script` ("-e", script).
core::Result<std::string> run_applescript(const std::string& script,
                                          std::chrono::milliseconds timeout = kOsascriptTimeout);

// Joins script lines with single line feeds.
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace quor::scripts
