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

#include "core/expected.hpp"
#include "core/json.hpp"
#include "relay/state.hpp"
#include "relay/stream.hpp"

namespace quor::relay {

// A relay address taken apart. Only wss is accepted: the connection carries the user's token and
// runs commands on the Mac, so it is never made without TLS.
struct RelayAddress {
  std::string host;         // without brackets for an IPv6 literal
  std::string port = "443";
  std::string host_header;  // host, with ":port" when the address names one
  std::string path = "/";
};

core::Result<RelayAddress> parse_relay_address(std::string_view url);

// Query values percent-encoded: everything but A-Z a-z 0-9 - . _ ~.
std::string percent_encode(std::string_view text);

// The path and query the client asks for: "<path>?token=<jwt>&fingerprint=<fp>".
std::string relay_target(const RelayAddress& address, std::string_view jwt, std::string_view fingerprint);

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
  // Waits; the loop ends when it answers false (production's always waits and answers true).
  std::function<bool(std::chrono::seconds)> sleep;
  RelayLog log;
  // Runs one remote command (the dispatcher); blocking is fine, the loop has its own thread.
  std::function<core::Result<ordered_json>(const std::string& name, const json& args)> dispatch;
  // Starts the reader of one streamed chat.
  StreamStarter start_stream;
};

// Fills what is unset: the real sleeper, the console log.
ClientOptions with_defaults(ClientOptions options);

// The loop itself, on the calling thread; returns only when options.sleep answers false.
void run_relay(SharedRelayState& state, ClientOptions options);

// Starts run_relay on a thread of its own, which lives as long as the process: it holds a blocking
// connection for hours and waits on the stream reader, which runs on the runtime's blocking pool,
// so it must not take a thread of that pool.
void start_relay(std::shared_ptr<SharedRelayState> state, ClientOptions options);

}  // namespace quor::relay
