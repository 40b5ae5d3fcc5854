#pragma once
// What the application's set-up hook does for the relay: the state (off, no token), the loop started
// with the dispatcher and the streamed model relay wired in, the state registered for the commands.
#include <memory>

#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "relay/client.hpp"
#include "relay/dispatcher.hpp"
#include "relay/state.hpp"

namespace quor::relay {

// The loop's options for production: the dispatcher over `remote`, stream readers on the
// runtime's blocking pool against the same inference server, the system's trust store.
ClientOptions production_options(core::Runtime& runtime, DispatchDeps remote);

// Creates the state and starts the loop; registers both in `states` when given, so the registry
// owns the loop's thread: it is stopped and joined when the registry goes. Answers the loop, for a
// caller without a registry to hold. `runtime` must outlive the loop (main's lives as long as the
// process).
// The state's fingerprint falls back on `fallback`, the one relay_get_fingerprint answers with.
std::shared_ptr<RelayLoop> setup_relay(core::Runtime& runtime, core::StateRegistry* states,
                                       const RelaySettings& settings, DispatchDeps remote,
                                       FallbackFingerprint& fallback);

}  // namespace quor::relay
