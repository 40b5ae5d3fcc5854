#pragma once
// Installer of the local command gateway: a per-user LaunchAgent that launchd keeps alive, and a
// direct start when nothing answers on the gateway's first port.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace quor::app {

inline constexpr const char* kGatewayLabel = "com.varnikodusel.quor.gateway";

struct GatewaySettings {
  std::string label = kGatewayLabel;
  // The user's home directory (empty: there is none).
  std::filesystem::path home;
  // Empty: ~/Library/LaunchAgents.
  std::filesystem::path launch_agents_dir;
  // Empty: the folder of the running executable.
  std::filesystem::path exe_dir;
  std::filesystem::path applications_dir = "/Applications";
  std::string host = "localhost";
  std::uint16_t port = 18790;
  // After launchd accepted the job, how long its copy may take to come up before we start one
  // ourselves (two gateways would split the port range), and how often we look meanwhile.
  std::chrono::milliseconds settle_time{3000};
  std::chrono::milliseconds settle_step{500};
  std::chrono::milliseconds restart_pause{500};
  // A gateway we started ourselves (launchctl missing or failing) must answer within this.
  std::chrono::milliseconds start_wait{10000};
  std::chrono::milliseconds child_timeout{10000};
};

// ~/Library/LaunchAgents/<label>.plist, or nothing without a home directory (and no override).
std::optional<std::filesystem::path> gateway_plist_path(const GatewaySettings& settings);

// The two places the gateway executable is looked for, in order.
std::vector<std::filesystem::path> gateway_candidates(const GatewaySettings& settings);
// The first candidate with any entry at its path.
std::optional<std::filesystem::path> find_gateway_binary(const GatewaySettings& settings);

// The property list for this executable, exactly as launchd gets it.
std::string gateway_plist(const GatewaySettings& settings, const std::filesystem::path& binary);

// Whether something accepts connections on the gateway port (`nc -z -w1`).
bool gateway_port_answers(const GatewaySettings& settings);

// Set-up hook step: writes and loads the LaunchAgent, then makes sure a gateway answers. The line
// "updated and loaded" is printed only when the load worked; otherwise a line says why it did not.
void ensure_gateway(const GatewaySettings& settings = {});

// Process ids of our gateway listening on the gateway port (never its clients, never another
// program that holds the port).
std::vector<int> gateway_listener_pids(const GatewaySettings& settings);

// Command bodies. When launchctl cannot run or its load fails, the restart starts the gateway as
// start-up does and answers success only once the gateway port answers.
core::Result<std::string> restart_gateway(const GatewaySettings& settings = {});
// The token in the data folder ~/.quor; "No home directory" when `data_dir` is empty.
core::Result<std::string> read_gateway_token(const std::filesystem::path& data_dir);

}  // namespace quor::app
