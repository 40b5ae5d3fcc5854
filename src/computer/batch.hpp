#pragma once
// A whole sequence of mouse and keyboard actions run as one JavaScript for Automation program, so
// a sequence runs at human speed without one `osascript` per action.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace quor::computer {

// One step of a batch (read from JSON, never written).
struct ComputerAction {
  std::string type;  // click, move, type, key, scroll or delay (exact case)
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> x2;  // accepted, used by no action
  std::optional<double> y2;  // accepted, used by no action
  std::optional<std::string> text;
  std::optional<std::string> key;
  std::optional<std::string> direction;
  std::optional<std::int32_t> amount;
  std::optional<std::uint64_t> delay_ms;
};

// Reads an action from an object (unknown keys ignored, null as absent) or from an array of
// exactly ten values in field order; answers the JSON reader's cause.
core::Result<ComputerAction> read_computer_action(const json& value);

// The program a batch becomes: the fixed header, then each action's statement and pause.
std::string batch_program(const std::vector<ComputerAction>& actions);

// "No actions" for an empty list (nothing runs), else runs the program and answers
// "Executed {n} actions", or the runner's error.
core::Result<std::string> batch_actions(const std::vector<ComputerAction>& actions);

}  // namespace quor::computer
