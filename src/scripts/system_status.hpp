#pragma once
// Clipboard, battery, disk, Wi-Fi, running applications, output volume and busiest processes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace quor::scripts {

core::Result<std::string> clipboard_read();                      // untrimmed
core::Result<std::string> clipboard_write(const std::string& text);  // "copied"
core::Result<json> system_battery();                             // {"raw": report}
core::Result<std::string> disk_space();
json wifi_status();                                              // {"network": name}; never fails
std::vector<std::string> list_running_apps();                    // never fails
core::Result<std::uint32_t> system_volume_get();
core::Result<std::string> system_volume_set(std::uint32_t level);  // clamped to 100
core::Result<std::string> top_processes(std::optional<std::uint32_t> count);

// The connected network's name in `system_profiler SPAirPortDataType` output: the first heading
// under "Current Network Information:", if there is one.
std::optional<std::string> airport_network_from_profile(const std::string& report);

}  // namespace quor::scripts
