#pragma once
// The gateway's own command table: a small set of shell lines and AppleScripts that admitted local
// clients run on the Mac. It shares no code with the application's commands and stays a table of
// its own rather than core::command rows: the gateway is a program apart that links the command
// frames and core's seams and nothing else of the application, has no states to inject, and each
// of its rows needs only a key and a default.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

namespace quor::gateway {

struct CommandSettings {
  // The weather service: a host name without a scheme (curl then speaks plain HTTP to it).
  std::string weather_host = "wttr.in";
};

// Runs `sh -c line` with an empty standard input and no time-out: the trimmed standard output on
// exit 0, else the trimmed standard error; a failure to start answers the system's description.
core::Result<std::string> run_shell(const std::string& line);
// The same with `osascript -e script`.
core::Result<std::string> run_applescript(const std::string& script);

// Runs the command `name` (matched exactly) with its arguments (any JSON value; members of the
// wrong type give their defaults). Unknown names answer "Unknown command: <name>". Blocks until
// the child process ends, so callers run it off the network threads; `cancel`, when given, ends
// the child (and all it started) from another thread.
core::Result<ordered_json> run_command(std::string_view name, const json& args, const CommandSettings& settings = {},
                                       const std::shared_ptr<core::ProcessCancel>& cancel = nullptr);

// Whether the table has a row of that name (an unknown name is answered without running anything).
bool has_command(std::string_view name);

// The names of the table's rows, in table order.
std::vector<std::string> command_names();

}  // namespace quor::gateway
