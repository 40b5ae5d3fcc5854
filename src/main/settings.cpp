#include "main/settings.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <string>

#include "core/home.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace quor::app {

namespace {

core::Result<std::uint16_t> parse_port(std::string_view piece) {
  piece = core::trim_view(piece);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || ec != std::errc{} || end != piece.data() + piece.size() || value < 1 || value > 65535)
    return core::fail("not a port: \"" + std::string(piece) + "\"");
  return static_cast<std::uint16_t>(value);
}

}  // namespace

core::Result<std::chrono::milliseconds> mcp_limit_from_text(std::string_view text) {
  text = core::trim_view(text);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < 1 || value > 3600)
    return core::fail("not a number of seconds from 1 to 3600: \"" + std::string(text) + "\"");
  return std::chrono::milliseconds(std::chrono::seconds(value));
}

core::Result<core::InferenceServer> inference_server_from_ports(std::string_view text) {
  std::array<std::uint16_t, 3> ports{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (count == ports.size()) return core::fail("expected three ports: main, large worker, small worker");
    ports[count++] = QUOR_TRY(parse_port(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count != ports.size()) return core::fail("expected three ports: main, large worker, small worker");
  // A worker on the main server's port (or both on one) would answer for the other.
  if (ports[0] == ports[1] || ports[0] == ports[2] || ports[1] == ports[2]) return core::fail("the three ports must differ");
  core::InferenceServer server;
  server.main_port = ports[0];
  server.large_worker_port = ports[1];
  server.small_worker_port = ports[2];
  return server;
}

AppSettings settings_from_environment() {
  AppSettings settings;
  // The one read of the home directory in the application.
  settings.home = core::home_dir().value_or(std::filesystem::path());
  settings.data_dir = core::data_dir_in(settings.home);
  settings.inference.data_dir = settings.data_dir;
  settings.gateway.home = settings.home;
  if (const char* mcp_limit = std::getenv(kMcpTimeoutVariable)) {
    if (auto limit = mcp_limit_from_text(mcp_limit)) {
      settings.mcp_exchange_limit = *limit;
    } else {
      core::log_err(std::string("[Quor] ") + kMcpTimeoutVariable + " ignored (" + limit.error() +
                    "); MCP exchanges keep their 15 s limit");
    }
  }
  const char* ports = std::getenv(kInferencePortsVariable);
  if (ports == nullptr) return settings;
  if (auto server = inference_server_from_ports(ports)) {
    settings.inference.server = *server;
  } else {
    core::log_err(std::string("[Quor] ") + kInferencePortsVariable + " ignored (" + server.error() +
                  "); the inference servers stay on their fixed ports");
  }
  return settings;
}

}  // namespace quor::app
