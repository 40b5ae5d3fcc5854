#pragma once
// Command rows of the application shell's own operations: the inference-server flags and
// downgrade, and the gateway's restart and token.
#include <vector>

#include "core/command.hpp"
#include "main/gateway_installer.hpp"
#include "main/ollama_supervisor.hpp"

namespace quor::app {

struct AppSettings {
  InferenceSettings inference;
  GatewaySettings gateway;
};

// check_ollama_warning, flag_ollama_crash, downgrade_ollama, restart_gateway, read_gateway_token.
std::vector<core::CommandRow> app_commands(AppSettings settings = {});

}  // namespace quor::app
