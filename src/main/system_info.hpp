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

namespace quor::app {

// Each probe runs on the caller's thread (the window's main thread through the command table), so
// a program that hangs (a server that accepts the connection and never answers) must not hold it.
inline constexpr std::chrono::milliseconds kSystemInfoProbeTimeout{2000};

// The eight-key object: arch, chip, chipGen, metalStrict, ollamaPorts, platform, quorVersion,
// ramGB, in ascending key order.
json system_info(const core::InferenceServer& server = {},
                 std::chrono::milliseconds probe_timeout = kSystemInfoProbeTimeout);

// The operation behind the command and the relay: always a value, never an error text.
core::CommandResult get_system_info(const core::InferenceServer& server = {});

// The pure steps, on the programs' raw output.
std::uint64_t ram_gb_from_memsize(std::string_view sysctl_output);  // 0 when it does not parse
std::string chip_generation(std::string_view chip);                 // "" when no word qualifies
bool metal_strict(std::string_view chip_gen);

}  // namespace quor::app
