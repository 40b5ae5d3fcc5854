#pragma once
// Clipboard, battery, disk, Wi-Fi, running applications, output volume and busiest processes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"

namespace quor::scripts {

struct BatteryReport {
  std::string raw;  // the power report as pmset gives it
};
QUOR_RECORD_FORM(BatteryReport, core::field("raw", &R::raw))
struct WifiNetwork {
  std::string network;  // "unknown" when no name can be read
};
QUOR_RECORD_FORM(WifiNetwork, core::field("network", &R::network))

core::Result<std::string> clipboard_read();                      // untrimmed
core::Result<std::string> clipboard_write(const std::string& text);  // "copied"
core::Result<BatteryReport> system_battery();
core::Result<std::string> disk_space();
WifiNetwork wifi_status();                                       // never fails
std::vector<std::string> list_running_apps();                    // never fails
core::Result<std::uint32_t> system_volume_get();
core::Result<std::string> system_volume_set(std::uint32_t level);  // clamped to 100
core::Result<std::string> top_processes(std::optional<std::uint32_t> count);

// The connected network's name in `system_profiler SPAirPortDataType` output: the first heading
// under "Current Network Information:", if there is one.
std::optional<std::string> airport_network_from_profile(const std::string& report);

}  // namespace quor::scripts
