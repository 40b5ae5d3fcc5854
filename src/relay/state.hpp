#pragma once
// The relay state: the one record the remote-access commands and the connection loop share. It
// lives in memory only, so after every start the relay stays idle until the page configures it.
#include <memory>
#include <string>

#include "core/guarded.hpp"
#include "relay/fingerprint.hpp"

namespace quor::relay {

// The maker's relay service; the host is a build setting (QUOR_RELAY_HOST), the scheme and path
// are fixed.
#ifndef QUOR_RELAY_HOST
#define QUOR_RELAY_HOST "relay.heyquor.app"
#endif
inline constexpr const char* kDefaultServerUrl = "wss://" QUOR_RELAY_HOST "/ws/device";

struct RelaySettings {
  std::string server_url = kDefaultServerUrl;
};

struct RelayState {
  std::string jwt;          // the user's access token; the loop stays idle while it is empty
  std::string device_id;    // from pairing; only reported, never sent
  std::string fingerprint;  // identifies this Mac on the connection
  std::string server_url;   // a wss address with a path and no query
  bool enabled = false;     // remote access switched on
  bool connected = false;   // written only by the loop
};

using SharedRelayState = core::Guarded<RelayState>;

// A new state: switched off, no token, the fingerprint computed now (runs system_profiler), with
// `fallback` standing in for a hardware id that cannot be read.
std::shared_ptr<SharedRelayState> make_relay_state(const RelaySettings& settings, FallbackFingerprint& fallback);

}  // namespace quor::relay
