#pragma once
// One action of a background task: runs it and describes the outcome. An action never fails as a
// whole; every problem becomes the output of an ActionResult whose success is false.
#include <chrono>
#include <string>
#include <string_view>

#include "background/records.hpp"
#include "core/inference.hpp"

namespace quor::background {

inline constexpr std::size_t kOutputLimit = 4096;
inline constexpr std::string_view kTruncationMark = "... (truncated)";
inline constexpr std::size_t kLabelLimit = 80;

struct ActionOptions {
  // The local inference server; ask_ai posts to its main server's chat endpoint.
  core::InferenceServer inference;
  std::chrono::milliseconds ask_ai_timeout{120000};
  // A check or a status that never ends would hold up every later task of the runner.
  std::chrono::milliseconds check_url_timeout{60000};
  std::chrono::milliseconds git_status_timeout{120000};
};

ActionResult execute_action(const TaskAction& action, const ActionOptions& options);

// Ends the process groups of run_command actions still running (SIGTERM, then SIGKILL after the
// grace) and refuses new ones. The application calls it when it quits.
void end_running_commands(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

// Texts over 4096 bytes keep their first 4096 bytes (never half a character) and the mark.
std::string limit_output(std::string text);

// The standard reason phrase of an HTTP status, "<unknown status code>" for others.
std::string_view reason_phrase(long status);

}  // namespace quor::background
