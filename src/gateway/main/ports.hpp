#pragma once
// The loopback ports the gateway may listen on: 18790-18793, tried in order. Tests run the program
// on a range of their own (QUOR_GATEWAY_PORTS), so they never need the real ports to be free and
// never disturb a gateway the user is running.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor::gateway {

inline constexpr const char* kPortRangeVariable = "QUOR_GATEWAY_PORTS";

struct PortRange {
  std::uint16_t first = 18790;
  std::uint16_t last = 18793;

  // "18790-18793", as the all-ports-in-use line shows it.
  std::string text() const { return std::to_string(first) + "-" + std::to_string(last); }
  bool operator==(const PortRange&) const = default;
};

// "<first>-<last>" in decimal, 1 <= first <= last <= 65535, nothing around it; else nullopt.
std::optional<PortRange> parse_port_range(std::string_view text);

// The range for this run: the variable's value when it is set and readable, else the default.
// Read once, at start-up. An unreadable value is reported on standard error and ignored.
PortRange port_range_from_environment();

}  // namespace quor::gateway
