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

// Creates the state, starts the loop and registers the state in `states` when given. `runtime`
// must outlive the loop (main's lives as long as the process).
std::shared_ptr<SharedRelayState> setup_relay(core::Runtime& runtime, core::StateRegistry* states,
                                              const RelaySettings& settings, DispatchDeps remote);

}  // namespace quor::relay
