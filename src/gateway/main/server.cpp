#include "gateway/main/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "gateway/main/admission.hpp"
#include "gateway/main/commands.hpp"
#include "gateway/main/descriptors.hpp"
#include "gateway/main/event_loops.hpp"
#include "gateway/main/model_stream.hpp"
#include "gateway/main/ports.hpp"
#include "gateway/main/token.hpp"
#include "relay/frames.hpp"

namespace quor::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAcceptPause = std::chrono::milliseconds(100);
const std::string kWelcome = R"({"gateway":"local","type":"connected"})";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs `work` on a thread of its own and resumes the caller's coroutine on its executor with the
// result. A command may run for ever (a shell line that never ends), so it must not occupy a
// thread of the runtime, nor a slot of a fixed pool that other connections would wait for.
template <class R>
struct OffRuntime {
  std::shared_ptr<std::function<R()>> work;
  template <class Handler>
  void operator()(Handler handler) const {
    auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
    std::thread([work = work, handler = std::move(handler), guard = std::move(guard)]() mutable {
      auto result = std::make_shared<R>((*work)());
      auto ex = guard.get_executor();
      asio::dispatch(ex, [handler = std::move(handler), result]() mutable { std::move(handler)(std::move(*result)); });
    }).detach();
  }
};

// Runs `work` on a thread of its own and resumes the awaiting coroutine on its executor with the
// result. A command may run for ever (a shell line that never ends), so it must not occupy a
// thread of the runtime, nor a slot of a fixed pool that other connections would wait for.
template <class R>
auto off_runtime(std::function<R()> work) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      OffRuntime<R>{std::make_shared<std::function<R()>>(std::move(work))}, asio::use_awaitable);
}

std::string peer_text(const tcp::endpoint& peer) { return peer.address().to_string() + ":" + std::to_string(peer.port()); }

using Socket = websocket::stream<beast::tcp_stream>;

// Sends one text frame. A failure only loses the frame: a broken connection ends at the next read.
asio::awaitable<void> send_text(Socket& ws, const std::string& text) {
  ws.text(true);
  beast::error_code ec;
  co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> run_frame(Socket& ws, const relay::CommandFrame& frame, const std::string& model_url,
                                DescriptorBudget& descriptors) {
  const std::string name = frame.command.value_or("");
  json args = frame.args.value_or(json());
  if (name == "stream_chat") {
    // Values awaited on are named locals, never temporaries inside the co_await expression:
    // GCC 12 destroys such temporaries twice.
    std::function<core::Result<std::vector<std::string>>()> work = [args = std::move(args), model_url, &descriptors] {
      const auto lease = descriptors.take_for_command();
      return stream_ollama(args, model_url);
    };
    auto texts = co_await off_runtime(std::move(work));
    if (!texts) {
      const std::string answer = relay::write_result(frame.request_id, tl::unexpected(texts.error()));
      co_await send_text(ws, answer);
      co_return;
    }
    for (const auto& text : *texts) {
      const std::string chunk = relay::write_chunk(frame.request_id, text);
      co_await send_text(ws, chunk);
    }
    const std::string end = relay::write_stream_end(frame.request_id);
    co_await send_text(ws, end);
    co_return;
  }
  if (!has_command(name)) {
    // Nothing to wait for: the refusal is answered here, without a thread of its own.
    const core::Result<ordered_json> refused = run_command(name, args);
    const std::string answer = relay::write_result(frame.request_id, refused);
    co_await send_text(ws, answer);
    co_return;
  }
  std::function<core::Result<ordered_json>()> work = [name, args = std::move(args), &descriptors] {
    // Waits here, on the command's own thread, until its child's descriptors are free.
    const auto lease = descriptors.take_for_command();
    try {
      return run_command(name, args);
    } catch (const std::exception& e) {
      return core::Result<ordered_json>(core::fail(e.what()));
    }
  };
  auto result = co_await off_runtime(std::move(work));
  const std::string answer = relay::write_result(frame.request_id, result);
  co_await send_text(ws, answer);
}

// A connection from its accept to its end: its descriptor's share of the budget, the socket, and
// what a drop to make room needs.
struct Arrival {
  Arrival(DescriptorBudget::Lease lease, tcp::socket socket, UnadmittedConnections& waiting)
      : lease(std::move(lease)), ws(std::move(socket)), grace(ws.get_executor()), waiting(waiting) {}
  Arrival(const Arrival&) = delete;
  Arrival& operator=(const Arrival&) = delete;
  ~Arrival() { end_grace(); }
  // Its place among the connections waiting out their grace, given back once.
  void end_grace() {
    if (std::exchange(in_grace, false)) waiting.give_back_grace();
  }
  DescriptorBudget::Lease lease;  // declared first: given back only once the socket is closed
  Socket ws;
  asio::steady_timer grace;
  UnadmittedConnections& waiting;
  const std::chrono::steady_clock::time_point came = std::chrono::steady_clock::now();
  bool request_read = false;
  bool in_grace = false;
};

void close_arrival(Arrival& arrival) { beast::get_lowest_layer(arrival.ws).close(); }

bool request_arriving(Arrival& arrival) {
  boost::system::error_code ec;
  return beast::get_lowest_layer(arrival.ws).socket().available(ec) > 0 && !ec;
}

// Closes the arrival at `until` unless its request has been read by then.
void close_unless_read_by(const std::shared_ptr<Arrival>& arrival, std::chrono::steady_clock::time_point until) {
  arrival->grace.expires_at(until);
  arrival->grace.async_wait([weak = std::weak_ptr<Arrival>(arrival)](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto late = weak.lock(); late && !late->request_read) {
      late->end_grace();
      close_arrival(*late);
    }
  });
}

// Pushed out of the waiting list before its request was read: the connection may have sent it
// already, or be about to (many clients connecting at once are all accepted before the first has
// written its request), so it is given until kRequestGrace after its arrival and closed only if
// its request has not been read by then. The silent ones share a bounded number of such places;
// beyond them one is looked at again after kSilentLook and closed then unless its request has begun
// to come: the silent sockets of a flood go at the pace they come, a client's request is never cut
// off. The descriptor budget bounds them all. Runs on the connection's own loop.
constexpr auto kSilentLook = std::chrono::milliseconds(200);

void drop_unless_request_comes(const std::weak_ptr<Arrival>& weak) {
  auto arrival = weak.lock();
  if (!arrival || arrival->request_read) return;
  const auto until = arrival->came + kRequestGrace;
  if (std::chrono::steady_clock::now() >= until) {
    close_arrival(*arrival);
    return;
  }
  if (arrival->in_grace || request_arriving(*arrival) || (arrival->in_grace = arrival->waiting.take_grace())) {
    close_unless_read_by(arrival, until);
    return;
  }
  arrival->grace.expires_at(std::min(until, std::chrono::steady_clock::now() + kSilentLook));
  arrival->grace.async_wait([weak, until](const boost::system::error_code& ec) {
    if (ec) return;
    auto late = weak.lock();
    if (!late || late->request_read) return;
    if (request_arriving(*late) && std::chrono::steady_clock::now() < until) {
      close_unless_read_by(late, until);
    } else {
      close_arrival(*late);
    }
  });
}

asio::awaitable<void> serve_connection(DescriptorBudget::Lease lease, tcp::socket socket, tcp::endpoint peer,
                                       std::string token, std::string model_url, UnadmittedConnections& waiting,
                                       DescriptorBudget& descriptors) {
  const std::string who = peer_text(peer);
  // Shared with the drops below, which may run after the connection has ended by itself.
  auto arrival = std::make_shared<Arrival>(std::move(lease), std::move(socket), waiting);
  Socket& ws = arrival->ws;
  auto& stream = beast::get_lowest_layer(ws);
  // A drop may come from another connection's loop: it is carried out on this one's.
  const auto loop = co_await asio::this_coro::executor;
  const std::weak_ptr<Arrival> weak = arrival;
  auto ticket = waiting.enter([weak, loop] { asio::post(loop, [weak] { drop_unless_request_comes(weak); }); });

  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHandshakeHeaderLimit);
  parser.body_limit(kUnadmittedMessageLimit);
  beast::error_code ec;
  stream.expires_after(kHandshakeTimeout);
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  // From here on the WebSocket layer keeps the time (it must be the only one that does).
  stream.expires_never();
  bool admitted = false;
  if (!ec) {
    arrival->request_read = true;
    arrival->grace.cancel();
    arrival->end_grace();
    const auto target = parser.get().target();
    admitted = admits(std::string_view(target.data(), target.size()), token);
    websocket::stream_base::timeout limits;
    limits.handshake_timeout = kHandshakeTimeout;  // the closing handshake as well
    limits.idle_timeout = admitted ? websocket::stream_base::none()
                                   : std::chrono::steady_clock::duration(kUnadmittedIdleTimeout);
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    // The token's holder never waits in the list, so nothing can push it out. A request without
    // the token takes a place again (it may have been pushed out while it was arriving), and a
    // drop now closes it at once: it has shown all it will.
    ticket.leave();
    if (!admitted) {
      ticket = waiting.enter([weak, loop] {
        asio::post(loop, [weak] {
          if (auto dropped = weak.lock()) close_arrival(*dropped);
        });
      });
      ws.read_message_max(kUnadmittedMessageLimit);
    }
    co_await ws.async_accept(parser.get(), asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) {
    core::log_err("[Gateway] WS handshake failed from " + who + ": " + ec.message());
    co_return;
  }
  core::log_out("[Gateway] Connected: " + who);
  co_await send_text(ws, kWelcome);

  for (;;) {
    beast::flat_buffer message;
    co_await ws.async_read(message, asio::redirect_error(asio::use_awaitable, ec));
    // Close, end of stream, reset, protocol violation, a message over the limit, the idle time-out
    // or a drop to make room: all end the connection.
    if (ec) break;
    if (!ws.got_text()) continue;
    const std::string text = beast::buffers_to_string(message.data());
    auto frame = relay::read_command_frame(text);
    if (!frame) {
      // Its content cannot be used, but its head says who waits for what: a heartbeat is answered
      // as ever (nothing else of it is looked at), an admitted command with the refusal.
      if (auto refused = relay::read_refused_frame(text)) {
        if (refused->type == "heartbeat") {
          const std::string beat = relay::write_heartbeat();
          co_await send_text(ws, beat);
        } else if (admitted && (refused->type == "command" || refused->type == "stream_start")) {
          const std::string answer =
              relay::write_result(refused->request_id, tl::unexpected(std::string(relay::kRefusedFrameText)));
          co_await send_text(ws, answer);
        }
      }
      continue;
    }
    if (frame->type == "heartbeat") {
      const std::string beat = relay::write_heartbeat();
      co_await send_text(ws, beat);
    } else if (frame->type == "command" || frame->type == "stream_start") {
      if (admitted) co_await run_frame(ws, *frame, model_url, descriptors);
    }
  }
  core::log_out("[Gateway] Disconnected: " + who);
}

// An accept error that leaves the listener usable: the one connection is lost (it was aborted, or
// the process is out of descriptors or memory for a moment), the next may well succeed.
bool listener_broken(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) return true;
  switch (ec.value()) {
    case EBADF:
    case ENOTSOCK:
    case EINVAL:
    case EFAULT:
    case EOPNOTSUPP:
      return ec.category() == boost::system::system_category();
    default:
      return false;
  }
}

// A descriptor for the next connection, once the budget has one beside a command's share. Until
// then the kernel keeps the connections queued. Looks again every few milliseconds: it waits only
// while the gateway is full, and then the cause is other connections' and commands' ends.
asio::awaitable<DescriptorBudget::Lease> room_to_accept(const asio::any_io_executor& ex, DescriptorBudget& descriptors) {
  constexpr auto kLookAgain = std::chrono::milliseconds(10);
  for (;;) {
    if (auto lease = descriptors.take_for_connection()) co_return std::move(*lease);
    asio::steady_timer wait(ex, kLookAgain);
    co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, EventLoops& loops, std::string token, std::string model_url,
                                  UnadmittedConnections& waiting, DescriptorBudget& descriptors) {
  for (;;) {
    DescriptorBudget::Lease lease = co_await room_to_accept(acceptor.get_executor(), descriptors);
    // The connection's socket, and so all its work, belongs to the loop whose turn it is.
    asio::io_context& loop = loops.next();
    auto [ec, socket] = co_await acceptor.async_accept(loop, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (listener_broken(ec)) break;
      lease.release();
      asio::steady_timer pause(acceptor.get_executor(), kAcceptPause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    boost::system::error_code peer_ec;
    tcp::endpoint peer = socket.remote_endpoint(peer_ec);
    if (peer_ec) continue;  // gone between accept and now
    socket.set_option(tcp::no_delay(true), peer_ec);  // answers are small and awaited one by one
    asio::co_spawn(loop, serve_connection(std::move(lease), std::move(socket), peer, token, model_url, waiting, descriptors),
                   asio::detached);
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
}

std::optional<std::uint16_t> bind_first_free(tcp::acceptor& acceptor, const PortRange& ports) {
  for (unsigned port = ports.first; port <= ports.last; ++port) {
    boost::system::error_code ec;
    acceptor.close(ec);
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return static_cast<std::uint16_t>(port);
    if (ec == asio::error::address_in_use) {
      core::write_stdout_line("  Port " + std::to_string(port) + " in use, trying next...");
    } else {
      core::log_err("  Failed to bind " + std::to_string(port) + ": " + ec.message());
    }
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
  return std::nullopt;
}

}  // namespace

std::string query_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool admits(std::string_view target, std::string_view token) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = target.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (true) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (!pair.empty() && query_decode(name) == "token") return same_token(query_decode(value), token);
    if (amp == std::string_view::npos) return false;
    query = query.substr(amp + 1);
  }
}

int run_gateway(unsigned threads, const std::optional<std::filesystem::path>& home) {
  const PortRange ports = port_range_from_environment();
  const std::string model_url = model_chat_url_from_environment();
  // A LaunchAgent's soft limit is far below what launchd allows: the gateway takes what it may.
  const std::uint64_t descriptor_limit = raise_descriptor_limit();
  // Declared before the runtime: connection tasks that are still open when it is destroyed leave
  // the list and give their descriptors back on their way out.
  UnadmittedConnections waiting(unadmitted_cap(descriptor_limit), grace_cap(descriptor_limit));
  std::optional<DescriptorBudget> descriptors;
  EventLoops loops(threads);
  std::string line;
  for (int i = 0; i < 39; ++i) line += "\u2550";
  core::write_stdout_line(line);
  core::write_stdout_line("  Quor Gateway");
  core::write_stdout_line(line);

  const std::string token = load_or_create_token(home);
  core::write_stdout_line("  Auth token: " + token_hint(token));

  tcp::acceptor acceptor(loops.first());
  auto port = bind_first_free(acceptor, ports);
  if (!port) {
    core::log_err("  All ports in use (" + ports.text() + "). Exiting.");
    return 0;
  }
  // Counted once everything of the program's own is open: the loops, the listener, the streams.
  descriptors.emplace(DescriptorBudget::capacity_for(descriptor_limit, descriptors_in_use()));
  core::write_stdout_line("  Bound to port " + std::to_string(*port));
  core::write_stdout_lines("  Listening for connections...\n\n");

  asio::co_spawn(loops.first(), accept_loop(acceptor, loops, token, model_url, waiting, *descriptors),
                 [&loops](std::exception_ptr) { loops.stop(); });
  loops.run();
  return 0;
}

}  // namespace quor::gateway
