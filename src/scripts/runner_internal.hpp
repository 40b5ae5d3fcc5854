#pragma once
// Private to the scripts module: the runner's outcome with the time-out told apart from the
// script's own failure, for callers that must not retry after a time-out.
#include <chrono>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "scripts/runner.hpp"

namespace quor::scripts::detail {

struct OsaFailure {
  bool timed_out = false;
  std::string text;  // the runner's error text
};

tl::expected<std::string, OsaFailure> run_osascript_outcome(const Script& script, std::chrono::milliseconds timeout);

}  // namespace quor::scripts::detail

#include "core/process.hpp"

namespace quor::scripts::detail {

// Runs a macOS program directly (argument list, no shell, no time limit) with an empty
// standard input, so it never reads the application's own.
inline tl::expected<core::ProcessOutput, core::ProcessError> run_program(std::vector<std::string> argv) {
  core::ProcessOptions options;
  options.argv = std::move(argv);
  options.stdin_data = "";
  return core::run_process(options);
}

}  // namespace quor::scripts::detail
