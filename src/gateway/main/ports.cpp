#include "gateway/main/ports.hpp"

#include <charconv>
#include <cstdlib>

#include "core/log.hpp"

namespace quor::gateway {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<PortRange> parse_port_range(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = parse_port(text.substr(0, dash));
  auto last = parse_port(text.substr(dash + 1));
  if (!first || !last || *first > *last) return std::nullopt;
  return PortRange{*first, *last};
}

PortRange port_range_from_environment() {
  const char* value = std::getenv(kPortRangeVariable);
  if (value == nullptr) return {};
  if (auto range = parse_port_range(value)) return *range;
  core::log_err(std::string("  Ignoring ") + kPortRangeVariable + "=\"" + value + "\": not a port range such as 18790-18793");
  return {};
}

std::string model_chat_url_from_environment() {
  const char* value = std::getenv(kModelPortVariable);
  if (value == nullptr) return kModelChatUrl;
  if (auto port = parse_port(value)) return "http://localhost:" + std::to_string(*port) + "/api/chat";
  core::log_err(std::string("  Ignoring ") + kModelPortVariable + "=\"" + value + "\": not a port such as 11434");
  return kModelChatUrl;
}

}  // namespace quor::gateway
