#pragma once
// Command rows of the application itself: system information, the inference-server flags and
// downgrade, the gateway's restart and token, and the window's developer tools.
#include <vector>

#include "core/command.hpp"
#include "main/gateway_installer.hpp"
#include "main/ollama_supervisor.hpp"

namespace quor::app {

struct AppSettings {
  InferenceSettings inference;
  GatewaySettings gateway;
};

std::vector<core::CommandRow> main_commands(AppSettings settings = {});

}  // namespace quor::app
