// Starts a window probe program under Xvfb (and a private session bus where there is one) and
// reads back the "RESULT <name> <json>" lines it printed.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "core/json.hpp"

namespace quor::testkit {

struct WindowRun {
  int exit_code = -1;
  std::map<std::string, json> results;
  std::string output;  // standard output and error, for failure messages
  double seconds = 0;
  std::string error;  // the probe could not be run at all
};

// `bin` goes first on PATH (the test's fake programs); `home` is HOME and XDG_RUNTIME_DIR; `env`
// is laid over the rest (QUOR_INFERENCE_PORTS, for one, moves the inference servers to ports the
// test holds).
WindowRun run_window_probe(const std::string& probe, const std::string& mode, const std::filesystem::path& bin,
                           const std::filesystem::path& home, const std::map<std::string, std::string>& env = {});

}  // namespace quor::testkit
