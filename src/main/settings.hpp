#pragma once
// The application's settings record: built once by main and handed to every component that needs
// an address or a place (the inference servers' among them), never read from a global.
#include "main/gateway_installer.hpp"
#include "main/ollama_supervisor.hpp"

namespace quor::app {

struct AppSettings {
  InferenceSettings inference;
  GatewaySettings gateway;
};

}  // namespace quor::app
