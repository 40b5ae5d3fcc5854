#pragma once
// The application's settings record: built once by main and handed to every component that needs
// an address or a place (the inference servers' among them), never read from a global.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/expected.hpp"
#include "core/inference.hpp"
#include "main/gateway_installer.hpp"
#include "main/ollama_supervisor.hpp"
#include "mcp/client.hpp"

namespace quor::app {

struct AppSettings {
  InferenceSettings inference;
  GatewaySettings gateway;
  // The user's home directory, read once at start; empty when there is none. Every store and
  // component that keeps files under it is handed this one (the inference and gateway settings
  // carry the same value).
  std::filesystem::path home;
  // The data folder in that home (~/.quor), derived here once; empty without a home. Every
  // component that keeps files there is handed this one instead of finding it itself.
  std::filesystem::path data_dir;
  // How long one conversation with an MCP server may take (its start included).
  std::chrono::milliseconds mcp_exchange_limit = mcp::kExchangeLimit;
};

// "<main>,<large worker>,<small worker>": the inference servers' ports on localhost, read once at
// start. Unset, the fixed ports stay. Tests set it so that a server the user runs on the fixed
// ports is never reached.
inline constexpr const char* kInferencePortsVariable = "QUOR_INFERENCE_PORTS";

// Whole seconds, 1-3600: the MCP exchange limit instead of its 15 s, for servers slow to start
// (a first `npx` download, a loaded machine). Unset, 15 s stays.
inline constexpr const char* kMcpTimeoutVariable = "QUOR_MCP_TIMEOUT_SECONDS";

core::Result<std::chrono::milliseconds> mcp_limit_from_text(std::string_view text);

// Three distinct decimal ports 1-65535, comma-separated (blanks around each allowed); the host
// stays localhost, so the page's policy and the servers' origin rule need no change.
core::Result<core::InferenceServer> inference_server_from_ports(std::string_view text);

// The settings of this run: the home directory, and the defaults with the inference ports and the
// MCP limit from the environment when their variables are set and valid (an invalid value is
// reported and the default is kept).
AppSettings settings_from_environment();

}  // namespace quor::app
