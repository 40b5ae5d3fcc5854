#pragma once
// The loopback ports the gateway uses: it listens on the first free one of 18790-18793 and sends
// model chats to the inference server on 11434. Tests run the program on ports of their own
// (QUOR_GATEWAY_PORTS, QUOR_GATEWAY_MODEL_PORT), so they never need the real ports to be free and
// never disturb a gateway or an inference server the user is running.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/main/model_stream.hpp"

namespace quor::gateway {

inline constexpr const char* kPortRangeVariable = "QUOR_GATEWAY_PORTS";
inline constexpr const char* kModelPortVariable = "QUOR_GATEWAY_MODEL_PORT";

struct PortRange {
  std::uint16_t first = 18790;
  std::uint16_t last = 18793;

  // "18790-18793", as the all-ports-in-use line shows it.
  std::string text() const { return std::to_string(first) + "-" + std::to_string(last); }
  bool operator==(const PortRange&) const = default;
};

// A port in decimal, 1-65535, nothing around it; else nullopt.
std::optional<std::uint16_t> parse_port(std::string_view text);

// "<first>-<last>" in decimal, 1 <= first <= last <= 65535, nothing around it; else nullopt.
std::optional<PortRange> parse_port_range(std::string_view text);

// The range for this run: the variable's value when it is set and readable, else the default.
// Read once, at start-up. An unreadable value is reported on standard error and ignored.
PortRange port_range_from_environment();

// The model chat address for this run: kModelChatUrl, or the same on the variable's port when it is
// set and readable. Read once, at start-up; an unreadable value is reported and ignored.
std::string model_chat_url_from_environment();

}  // namespace quor::gateway
