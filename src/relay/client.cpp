#include "relay/client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <cctype>
#include <deque>
#include <thread>

#include "core/log.hpp"
#include "relay/frames.hpp"

namespace quor::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// ---------------------------------------------------------------------------------------------
// Addresses.

core::Result<RelayAddress> parse_relay_address(std::string_view url) {
  constexpr std::string_view scheme = "wss://";
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  if (url.size() < scheme.size() || lower(url.substr(0, scheme.size())) != scheme)
    return core::fail("the relay address must be a wss:// address");
  std::string_view rest = url.substr(scheme.size());
  std::size_t path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  if (path.find_first_of("?#") != std::string_view::npos)
    return core::fail("the relay address must not carry a query or fragment");
  if (authority.find('@') != std::string_view::npos) return core::fail("the relay address must not carry user information");

  RelayAddress out;
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return core::fail("the relay address has an unclosed IPv6 literal");
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return core::fail("the relay address has text after its IPv6 literal");
      port = after.substr(1);
    }
    host = host.substr(1, close - 1);
  } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return core::fail("the relay address names no host");
  if (!port.empty()) {
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return core::fail("the relay address has an invalid port");
    if (port.size() > 5 || std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535)
      return core::fail("the relay address has an invalid port");
    out.port = std::string(port);
  }
  out.host = std::string(host);
  out.host_header = std::string(authority);
  out.path = path.empty() ? "/" : std::string(path);
  return out;
}

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string relay_target(const RelayAddress& address, std::string_view jwt, std::string_view fingerprint) {
  return address.path + "?token=" + percent_encode(jwt) + "&fingerprint=" + percent_encode(fingerprint);
}

// ---------------------------------------------------------------------------------------------
// One connection. Its operations are asynchronous underneath, run on the connection's own
// io_context by the loop's thread: that lets a ping be answered with a pong and then a heartbeat
// while a read is waiting, and bounds the opening steps with one timer.

namespace {

enum class Incoming { Text, Closed, Failed, Ended };

struct ReadResult {
  Incoming kind;
  std::string text;  // the message, or the error description
};

std::string describe(const error_code& ec) { return ec.message(); }

class Connection {
 public:
  explicit Connection(const ClientOptions& options) : options_(options), tls_(ssl::context::tls_client) {}

  // Resolves, connects, runs TLS with full verification and the WebSocket handshake, all within
  // open_timeout. Answers the failure's description (never the address, which holds the token).
  core::Status open(const RelayAddress& address, const std::string& target) {
    QUOR_TRY(set_up_tls(address.host));
    ws_.emplace(io_, tls_);
    verify_host(ws_->next_layer().native_handle());

    asio::steady_timer bound(io_, options_.open_timeout);
    tcp::resolver resolver(io_);
    bool timed_out = false;
    bool bound_done = false;
    bound.async_wait([&](const error_code& ec) {
      bound_done = true;
      if (ec) return;
      timed_out = true;
      resolver.cancel();
      beast::get_lowest_layer(*ws_).close();
    });

    std::optional<std::string> failure;
    bool done = false;
    auto finish = [&](std::optional<std::string> f) {
      failure = std::move(f);
      done = true;
      bound.cancel();
    };
    auto step_failed = [&](const char* what, const error_code& ec) {
      finish(timed_out ? std::string("timed out after ") + std::to_string(options_.open_timeout.count()) + "s"
                       : std::string(what) + ": " + describe(ec));
    };

    auto upgrade = std::make_shared<websocket::response_type>();
    resolver.async_resolve(address.host, address.port, [&](const error_code& ec, tcp::resolver::results_type found) {
      if (ec) return step_failed("name resolution failed", ec);
      beast::get_lowest_layer(*ws_).async_connect(found, [&](const error_code& ec, const tcp::endpoint&) {
        if (ec) return step_failed("connect failed", ec);
        // The connection may sit idle for hours between commands: keep-alive lets the system notice
        // a peer that vanished without closing.
        error_code ignored;
        beast::get_lowest_layer(*ws_).socket().set_option(asio::socket_base::keep_alive(true), ignored);
        ws_->next_layer().async_handshake(ssl::stream_base::client, [&](const error_code& ec) {
          if (ec) return step_failed("TLS handshake failed", ec);
          ws_->set_option(websocket::stream_base::decorator(
              [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
          ws_->async_handshake(*upgrade, address.host_header, target, [&, upgrade](const error_code& ec) {
            if (ec == websocket::error::upgrade_declined && upgrade->result_int() != 101) {
              return finish("HTTP error: " + std::to_string(upgrade->result_int()) + " " +
                            std::string(upgrade->reason()));
            }
            if (ec) return step_failed("WebSocket handshake failed", ec);
            finish(std::nullopt);
          });
        });
      });
    });
    run_until([&] { return done; });
    // The timer's handler refers to this frame: it must have run before the frame goes.
    bound.cancel();
    run_until([&] { return bound_done; });
    if (failure) return core::fail(*failure);

    websocket::stream_base::timeout t;
    t.handshake_timeout = options_.close_timeout;  // bounds our close
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;  // the client only answers; it sends nothing of its own
    ws_->set_option(t);
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      // The pong goes out right after this returns; the heartbeat is queued behind it.
      if (kind == websocket::frame_type::ping) asio::post(io_, [this] { queue(write_heartbeat()); });
    });
    return {};
  }

  ReadResult read() {
    for (;;) {
      beast::flat_buffer buffer;
      bool done = false;
      error_code result;
      ws_->async_read(buffer, [&](const error_code& ec, std::size_t) {
        result = ec;
        done = true;
      });
      run_until([&] { return done; });
      if (result == websocket::error::closed) return {Incoming::Closed, {}};
      if (result == asio::error::eof) return {Incoming::Ended, {}};
      if (result) return {Incoming::Failed, describe(result)};
      if (!ws_->got_text()) continue;  // binary messages carry no frame
      return {Incoming::Text, beast::buffers_to_string(buffer.data())};
    }
  }

  // Sends one text message and waits until it (and all before it) went out. A failed send only
  // loses the frame; the next read shows a broken connection.
  void send(std::string text) {
    queue(std::move(text));
    run_until([&] { return !writing_ && outgoing_.empty(); });
  }

  void close_normally() {
    run_until([&] { return !writing_ && outgoing_.empty(); });
    bool done = false;
    ws_->async_close(websocket::close_code::normal, [&](const error_code&) { done = true; });
    run_until([&] { return done; });
  }

 private:
  core::Status set_up_tls(const std::string& host) {
    error_code ec;
    tls_.set_verify_mode(ssl::verify_peer, ec);
    if (options_.trust_pem) {
      tls_.add_certificate_authority(asio::buffer(*options_.trust_pem), ec);
      if (ec) return core::fail("the trusted certificates cannot be read: " + describe(ec));
    } else {
      tls_.set_default_verify_paths(ec);
      if (ec) return core::fail("the system's trust store cannot be read: " + describe(ec));
    }
    host_ = host;
    return {};
  }

  // Host-name checks go on the connection's own SSL object once it exists.
  void verify_host(SSL* ssl) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    error_code ec;
    asio::ip::make_address(host_, ec);
    if (!ec) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, host_.c_str(), 0);
      SSL_set_tlsext_host_name(ssl, host_.c_str());
    }
  }

  void queue(std::string text) {
    outgoing_.push_back(std::move(text));
    write_next();
  }

  void write_next() {
    if (writing_ || outgoing_.empty()) return;
    writing_ = true;
    ws_->text(true);
    ws_->async_write(asio::buffer(outgoing_.front()), [this](const error_code& ec, std::size_t) {
      writing_ = false;
      if (ec) outgoing_.clear();
      else outgoing_.pop_front();
      write_next();
    });
  }

  template <class Done>
  void run_until(Done done) {
    io_.restart();
    while (!done()) {
      if (io_.run_one() == 0) break;
    }
  }

  const ClientOptions& options_;
  asio::io_context io_;
  ssl::context tls_;
  std::string host_;
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws_;
  std::deque<std::string> outgoing_;
  bool writing_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The loop.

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
          options_.log.err("[Quor Relay] Error: " + message.text);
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
  if (!options.sleep) {
    options.sleep = [](std::chrono::seconds d) {
      std::this_thread::sleep_for(d);
      return true;
    };
  }
  if (!options.log.out) options.log.out = [](std::string_view line) { core::log_out(line); };
  if (!options.log.err) options.log.err = [](std::string_view line) { core::log_err(line); };
  return options;
}

void run_relay(SharedRelayState& state, ClientOptions given) {
  const ClientOptions options = with_defaults(std::move(given));
  options.log.out("[Quor Relay] Starting relay client");
  std::uint64_t backoff = 1;
  for (;;) {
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
      Connection connection(options);
      core::Status opened = address ? connection.open(*address, relay_target(*address, attempt.jwt, attempt.fingerprint))
                                    : core::Status(core::fail(address.error()));
      if (!opened) {
        options.log.err("[Quor Relay] Connection failed: " + opened.error());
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
    options.log.out("[Quor Relay] Reconnecting in " + std::to_string(backoff) + "s...");
    if (!options.sleep(std::chrono::seconds(backoff))) return;
    backoff = std::min(backoff * 2, options.max_backoff_secs);
  }
}

void start_relay(std::shared_ptr<SharedRelayState> state, ClientOptions options) {
  std::thread([state = std::move(state), options = std::move(options)]() mutable {
    run_relay(*state, std::move(options));
  }).detach();
}

}  // namespace quor::relay
