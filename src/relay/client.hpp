#pragma once
// The relay connection loop: while remote access is on and a token is present it keeps one secure
// WebSocket connection to the relay service, answers its pings, runs the commands that arrive one
// at a time and relays streamed chats, and reconnects with a growing delay.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "relay/address.hpp"
#include "relay/loop_stop.hpp"
#include "relay/state.hpp"
#include "relay/stream.hpp"

namespace quor::relay {

struct RelayLog {
  std::function<void(std::string_view)> out;  // standard output by default
  std::function<void(std::string_view)> err;  // standard error by default
};

struct ClientOptions {
  // Certificates (PEM) of the authorities the client trusts; empty: the system's trust store.
  // The chain and the host name are verified either way.
  std::optional<std::string> trust_pem;
  std::chrono::seconds open_timeout{30};  // resolve, TCP, TLS and the WebSocket handshake together
  std::chrono::seconds close_timeout{5};  // waiting for the service's answer to our close
  std::chrono::seconds idle_recheck{5};
  std::uint64_t max_backoff_secs = 60;
  // Waits; the loop ends when it answers false (by default: the stop's wait, which answers false
  // once a stop is requested).
  std::function<bool(std::chrono::seconds)> sleep;
  // Ends the loop when requested: its wait, its connection and a streamed chat it relays end at
  // once, and it returns without another line. Filled in when unset.
  std::shared_ptr<LoopStop> stop;
  RelayLog log;
  // Runs one remote command (the dispatcher); blocking is fine, the loop has its own thread.
  std::function<core::Result<ordered_json>(const std::string& name, const json& args)> dispatch;
  // Starts the reader of one streamed chat.
  StreamStarter start_stream;
};

// Fills what is unset: a stop of its own, the stop's wait as the sleeper, the console log.
ClientOptions with_defaults(ClientOptions options);

// The loop itself, on the calling thread; returns when options.sleep answers false or a stop is
// requested.
void run_relay(SharedRelayState& state, ClientOptions options);

// Owns the thread run_relay runs on. The loop holds a blocking connection for hours and waits on
// the stream reader, which runs on the runtime's blocking pool, so it takes no thread of a pool.
// Going, the owner requests the stop and joins the thread: neither an idle connection nor a
// back-off wait holds the join up (a command being run is waited for).
class RelayLoop {
 public:
  RelayLoop(std::shared_ptr<SharedRelayState> state, ClientOptions options);
  ~RelayLoop();
  RelayLoop(const RelayLoop&) = delete;
  RelayLoop& operator=(const RelayLoop&) = delete;

 private:
  std::shared_ptr<LoopStop> stop_;
  std::thread thread_;
};

}  // namespace quor::relay
