#include "relay/commands.hpp"

#include "relay/fingerprint.hpp"
#include "relay/state.hpp"

namespace quor::relay {

std::vector<core::CommandRow> relay_commands(std::shared_ptr<FallbackFingerprint> fallback) {
  using namespace core;
  using MaybeText = std::optional<std::string>;
  const auto A = Mode::Async;
  return {
      command("relay_configure", A,
              params(state<SharedRelayState>("RelayState"), opt_text("jwt"), opt_boolean("enabled"),
                     opt_text("device_id")),
              [](SharedRelayState& relay, MaybeText jwt, std::optional<bool> enabled,
                 MaybeText device_id) -> Result<std::string> {
                // Only the fields given change; the open connection notices a switch-off itself.
                QUOR_TRY(relay.with([&](RelayState& s) {
                  if (jwt) s.jwt = std::move(*jwt);
                  if (enabled) s.enabled = *enabled;
                  if (device_id) s.device_id = std::move(*device_id);
                }));
                return std::string("Relay configured");
              }),
      command("relay_status", A, params(state<SharedRelayState>("RelayState")),
              [](SharedRelayState& relay) -> Result<ordered_json> {
                return relay.with([](RelayState& s) {
                  ordered_json out;
                  out["connected"] = s.connected;
                  out["deviceId"] = s.device_id;
                  out["enabled"] = s.enabled;
                  out["serverUrl"] = s.server_url;
                  return out;
                });
              }),
      // A fresh reading, not the state's value; no lock is taken while system_profiler runs.
      command("relay_get_fingerprint", A, [fallback] { return get_device_fingerprint(*fallback); }),
  };
}

}  // namespace quor::relay
