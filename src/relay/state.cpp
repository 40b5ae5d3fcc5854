#include "relay/state.hpp"

#include "relay/fingerprint.hpp"

namespace quor::relay {

std::shared_ptr<SharedRelayState> make_relay_state(const RelaySettings& settings, FallbackFingerprint& fallback) {
  RelayState state;
  state.fingerprint = get_device_fingerprint(fallback);
  state.server_url = settings.server_url;
  return std::make_shared<SharedRelayState>(std::move(state));
}

}  // namespace quor::relay
