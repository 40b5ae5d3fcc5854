#include "relay/setup.hpp"

namespace quor::relay {

ClientOptions production_options(core::Runtime& runtime, DispatchDeps remote) {
  ClientOptions options;
  const core::InferenceServer server = remote.inference;
  options.dispatch = [remote = std::move(remote)](const std::string& name, const json& args) {
    return dispatch_command(remote, name, args);
  };
  options.start_stream = [&runtime, server](json body, std::shared_ptr<ChunkChannel> channel) {
    stream_ollama_relay(runtime, server, std::move(body), std::move(channel));
  };
  return options;
}

std::shared_ptr<RelayLoop> setup_relay(core::Runtime& runtime, core::StateRegistry* states,
                                       const RelaySettings& settings, DispatchDeps remote,
                                       FallbackFingerprint& fallback) {
  auto state = make_relay_state(settings, fallback);
  auto loop = std::make_shared<RelayLoop>(state, production_options(runtime, std::move(remote)));
  if (states) {
    states->add(state);
    states->add(loop);
  }
  return loop;
}

}  // namespace quor::relay
