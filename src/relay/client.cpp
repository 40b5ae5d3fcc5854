#include "relay/client.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "relay/connection.hpp"
#include "relay/frames.hpp"

namespace quor::relay {

namespace {

struct Attempt {
  bool enabled = false;
  std::string jwt, fingerprint, server_url;
};

// Whether remote access is still on; a poisoned lock is read through, as everywhere in the loop.
bool still_on(SharedRelayState& state) {
  return state.with_ignoring_poison([](RelayState& s) { return s.enabled && !s.jwt.empty(); });
}

void set_connected(SharedRelayState& state, bool connected) {
  state.with_ignoring_poison([&](RelayState& s) { s.connected = connected; });
}

// Closes the sending end's counterpart however the stream leaves.
struct ReceiverGuard {
  std::shared_ptr<ChunkChannel> channel;
  ~ReceiverGuard() { channel->close_receiver(); }
};

class Session {
 public:
  Session(Connection& connection, SharedRelayState& state, const ClientOptions& options)
      : connection_(connection), state_(state), options_(options) {}

  void serve() {
    for (;;) {
      ReadResult message = connection_.read();
      switch (message.kind) {
        case Incoming::Text:
          if (!handle(message.text)) return;
          break;
        case Incoming::Closed:
          options_.log.out("[Quor Relay] Server closed connection");
          return;
        case Incoming::Failed:
          // A stop ends the connection on purpose: that is no error to report.
          if (!options_.stop->requested()) options_.log.err("[Quor Relay] Error: " + message.text);
          return;
        case Incoming::Ended:
          return;
      }
    }
  }

 private:
  // One text message; false when the connection is to end.
  bool handle(const std::string& text) {
    auto frame = read_command_frame(text);
    if (!frame) return true;
    if (frame->type == "connected") {
      options_.log.out("[Quor Relay] Server acknowledged connection");
      return true;
    }
    if (frame->type != "command" && frame->type != "stream_start") return true;

    // Switched off since the connection opened: the command is not run, and the loop then idles.
    if (!still_on(state_)) {
      connection_.close_normally();
      return false;
    }
    const std::string name = frame->command.value_or("");
    const json args = frame->args.value_or(json());
    const bool stream = frame->type == "stream_start";
    options_.log.out("[Quor Relay] Executing: " + name + " (stream=" + (stream ? "true" : "false") + ")");

    if (stream && name == "stream_chat") {
      relay_stream(frame->request_id, args);
      return true;
    }
    core::Result<ordered_json> result = core::fail(std::string("Unknown command: ") + name);
    try {
      if (options_.dispatch) result = options_.dispatch(name, args);
    } catch (const std::exception& e) {
      result = core::fail(std::string(e.what()));
    } catch (...) {
      result = core::fail(std::string("unknown error"));
    }
    connection_.send(write_result(frame->request_id, result));
    return true;
  }

  void relay_stream(const std::string& request_id, const json& args) {
    auto channel = std::make_shared<ChunkChannel>(kChunkChannelCapacity);
    ReceiverGuard guard{channel};
    // A stop ends the relayed stream where it is; the reader sees the closed channel and ends too.
    auto registration = options_.stop->on_request([channel] { channel->close_receiver(); });
    if (options_.start_stream) options_.start_stream(args, channel);
    else channel->close_sender();
    while (auto text = channel->receive()) connection_.send(write_chunk(request_id, *text));
    connection_.send(write_stream_end(request_id));
  }

  Connection& connection_;
  SharedRelayState& state_;
  const ClientOptions& options_;
};

}  // namespace

ClientOptions with_defaults(ClientOptions options) {
  if (!options.stop) options.stop = std::make_shared<LoopStop>();
  if (!options.sleep) options.sleep = [stop = options.stop](std::chrono::seconds d) { return stop->wait_for(d); };
  if (!options.log.out) options.log.out = [](std::string_view line) { core::log_out(line); };
  if (!options.log.err) options.log.err = [](std::string_view line) { core::log_err(line); };
  return options;
}

void run_relay(SharedRelayState& state, ClientOptions given) {
  const ClientOptions options = with_defaults(std::move(given));
  options.log.out("[Quor Relay] Starting relay client");
  LoopStop& stop = *options.stop;
  std::uint64_t backoff = 1;
  for (;;) {
    if (stop.requested()) return;
    Attempt attempt = state.with_ignoring_poison([](RelayState& s) {
      return Attempt{s.enabled, s.jwt, s.fingerprint, s.server_url};
    });
    if (!attempt.enabled || attempt.jwt.empty()) {
      if (!options.sleep(options.idle_recheck)) return;
      continue;
    }

    options.log.out("[Quor Relay] Connecting to server...");
    try {
      auto address = parse_relay_address(attempt.server_url);
      Connection connection(ConnectionOptions{options.trust_pem, options.open_timeout, options.close_timeout});
      auto registration = stop.on_request([&connection] { connection.interrupt(); });
      core::Status opened = address ? connection.open(*address, relay_target(*address, attempt.jwt, attempt.fingerprint))
                                    : core::Status(core::fail(address.error()));
      if (!opened) {
        if (!stop.requested()) options.log.err("[Quor Relay] Connection failed: " + opened.error());
      } else {
        options.log.out("[Quor Relay] Connected!");
        set_connected(state, true);
        backoff = 1;
        Session(connection, state, options).serve();
      }
    } catch (const std::exception& e) {
      // Nothing in an attempt is meant to throw; should it, the attempt counts as failed.
      options.log.err(std::string("[Quor Relay] Connection failed: ") + e.what());
    }

    set_connected(state, false);
    if (stop.requested()) return;
    options.log.out("[Quor Relay] Reconnecting in " + std::to_string(backoff) + "s...");
    if (!options.sleep(std::chrono::seconds(backoff))) return;
    backoff = std::min(backoff * 2, options.max_backoff_secs);
  }
}

RelayLoop::RelayLoop(std::shared_ptr<SharedRelayState> state, ClientOptions options)
    : stop_(options.stop ? options.stop : std::make_shared<LoopStop>()) {
  options.stop = stop_;
  thread_ = std::thread([state = std::move(state), options = std::move(options)]() mutable {
    run_relay(*state, std::move(options));
  });
}

RelayLoop::~RelayLoop() {
  stop_->request();
  thread_.join();
}

}  // namespace quor::relay
