#pragma once
// What kind of Mac this is and which local inference servers answer, for the page (which sizes
// its model context and picks its servers from it) and for the relay's remote command of the same
// name. Never fails: every probe that cannot run or answers nonsense falls back to a neutral value.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/inference.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"

namespace quor::app {

// Each probe runs on the caller's thread (the window's main thread through the command table), so
// a program that hangs (a server that accepts the connection and never answers) must not hold it.
inline constexpr std::chrono::milliseconds kSystemInfoProbeTimeout{2000};

// The eight keys, in ascending key order.
struct SystemInfo {
  std::string arch = "aarch64";
  std::string chip;
  std::string chip_gen;
  bool metal_strict = false;
  std::vector<std::uint16_t> ollama_ports;  // the servers whose model list answered
  std::string platform = "macos";
  std::string quor_version;
  std::uint64_t ram_gb = 0;
};
QUOR_RECORD_FORM(SystemInfo, core::field("arch", &R::arch), core::field("chip", &R::chip),
                 core::field("chipGen", &R::chip_gen), core::field("metalStrict", &R::metal_strict),
                 core::field("ollamaPorts", &R::ollama_ports), core::field("platform", &R::platform),
                 core::field("quorVersion", &R::quor_version), core::field("ramGB", &R::ram_gb))

SystemInfo read_system_info(const core::InferenceServer& server = {},
                            std::chrono::milliseconds probe_timeout = kSystemInfoProbeTimeout);
// Its JSON form.
json system_info(const core::InferenceServer& server = {},
                 std::chrono::milliseconds probe_timeout = kSystemInfoProbeTimeout);

// The operation behind the command and the relay: always a value, never an error text.
core::CommandResult get_system_info(const core::InferenceServer& server = {});

// The pure steps, on the programs' raw output.
std::uint64_t ram_gb_from_memsize(std::string_view sysctl_output);  // 0 when it does not parse
std::string chip_generation(std::string_view chip);                 // "" when no word qualifies
bool metal_strict(std::string_view chip_gen);

}  // namespace quor::app
