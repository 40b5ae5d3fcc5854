#include "gateway/main/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <chrono>
#include <cerrno>
#include <functional>
#include <optional>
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
  // Why the gateway ends the connection before its request was read: the client is told so.
  std::optional<std::string> refusal;
};

// How long a refused client is given to send the rest of its request and close before its socket
// is closed: a client's request comes with its connection, and a refusal holds a descriptor of the
// small reserve while it waits.
constexpr auto kRefusalLinger = std::chrono::milliseconds(250);

// Answers a connection the gateway will not serve with HTTP 503 and the reason, in place of the
// handshake's answer, so that its client is told rather than cut off.
asio::awaitable<void> refuse_handshake(beast::tcp_stream& stream, std::string reason) {
  http::response<http::string_body> answer{http::status::service_unavailable, 11};
  answer.set(http::field::content_type, "text/plain; charset=utf-8");
  answer.set(http::field::connection, "close");
  answer.body() = std::move(reason);
  answer.prepare_payload();
  beast::error_code ec;
  stream.expires_after(kHandshakeTimeout);
  co_await http::async_write(stream, answer, asio::redirect_error(asio::use_awaitable, ec));
  // A socket closed with bytes of the client's unread is reset, and a reset can discard the answer
  // before the client has read it: the sending half is shut, and what still comes is read and
  // dropped until the client closes.
  if (!ec) stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(kRefusalLinger);
  char sink[1024];
  while (!ec) co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
  stream.close();
}

// Whether the bytes a client has sent and the connection has not read yet begin a close frame at
// one of their frame boundaries: the client is leaving.
bool holds_close_frame(const unsigned char* data, std::size_t size) {
  std::size_t at = 0;
  while (size - at >= 2) {
    if ((data[at] & 0x0f) == 0x8) return true;
    std::uint64_t length = data[at + 1] & 0x7f;
    std::size_t head = 2;
    if (length == 126 || length == 127) {
      const std::size_t bytes = length == 126 ? 2 : 8;
      if (size - at < 2 + bytes) return false;
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | data[at + 2 + i];
      head += bytes;
    }
    if (data[at + 1] & 0x80) head += 4;  // the mask
    if (size - at < head || length > size - at - head) return false;
    at += head + static_cast<std::size_t>(length);
  }
  return false;
}

// Whether the client has shut its side of the connection, unread bytes or not.
bool peer_has_shut(int fd) {
#if defined(__linux__) && defined(TCP_INFO)
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0) return info.tcpi_state != TCP_ESTABLISHED;
#else
  (void)fd;
#endif
  return false;
}

// While a command runs the connection reads nothing (answers leave in the order of the requests),
// but its client may leave meanwhile: the watch looks at what arrives without reading it, and when
// the stream ends, fails, or the next frame is the client's close, it ends the command, and so the
// child processes it started. What the command holds then comes back to the budget.
struct CommandWatch {
  explicit CommandWatch(const asio::any_io_executor& ex) : timer(ex) {}
  std::shared_ptr<core::ProcessCancel> cancel = std::make_shared<core::ProcessCancel>();
  asio::steady_timer timer;
  bool done = false;       // the command has ended: the watch stops
  bool on_socket = false;  // it waits on the socket now
};

// How soon the watch looks again when the client has sent further frames (they stay unread, so
// the socket stays readable).
constexpr auto kLookAgain = std::chrono::milliseconds(100);

asio::awaitable<void> watch_client(std::shared_ptr<Arrival> arrival, std::shared_ptr<CommandWatch> watch) {
  auto& socket = beast::get_lowest_layer(arrival->ws).socket();
  unsigned char unread[4096];
  while (!watch->done) {
    beast::error_code ec;
    watch->on_socket = true;
    co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    watch->on_socket = false;
    if (watch->done) break;
    bool gone = static_cast<bool>(ec);
    if (!gone) {
      const ssize_t n = ::recv(socket.native_handle(), unread, sizeof unread, MSG_PEEK | MSG_DONTWAIT);
      gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
             (n > 0 && (holds_close_frame(unread, static_cast<std::size_t>(n)) || peer_has_shut(socket.native_handle())));
      if (!gone && n > 0) {
        watch->timer.expires_after(kLookAgain);
        co_await watch->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    }
    if (gone) {
      watch->cancel->cancel();
      break;
    }
  }
}

// Runs `work` off the runtime while the watch looks after the client; answers nullopt when the
// client left before the work ended (the work was told to end).
template <class R>
asio::awaitable<std::optional<R>> run_watched(const std::shared_ptr<Arrival>& arrival,
                                             std::function<R(const std::shared_ptr<core::ProcessCancel>&)> work) {
  const auto ex = co_await asio::this_coro::executor;
  auto watch = std::make_shared<CommandWatch>(ex);
  asio::co_spawn(ex, watch_client(arrival, watch), asio::detached);
  std::function<R()> run = [work = std::move(work), cancel = watch->cancel] { return work(cancel); };
  auto result = co_await off_runtime(std::move(run));
  watch->done = true;
  watch->timer.cancel();
  if (watch->on_socket) {
    beast::error_code ignored;
    beast::get_lowest_layer(arrival->ws).socket().cancel(ignored);
  }
  if (watch->cancel->cancelled()) co_return std::nullopt;
  co_return std::optional<R>(std::move(result));
}

// Runs one command frame of an admitted connection; false when its client left meanwhile.
asio::awaitable<bool> run_frame(std::shared_ptr<Arrival> arrival, const relay::CommandFrame& frame,
                                const std::string& model_url, DescriptorBudget& descriptors) {
  Socket& ws = arrival->ws;
  const std::string name = frame.command.value_or("");
  json args = frame.args.value_or(json());
  if (name != "stream_chat" && !has_command(name)) {
    // Nothing to wait for: the refusal is answered here, without a thread of its own.
    const core::Result<ordered_json> refused = run_command(name, args);
    const std::string answer = relay::write_result(frame.request_id, refused);
    co_await send_text(ws, answer);
    co_return true;
  }
  // A command that finds no descriptors is refused now: those it would wait for may be held by
  // commands that never end.
  auto lease = descriptors.take_for_command();
  if (!lease) {
    const std::string answer =
        relay::write_result(frame.request_id, tl::unexpected(commands_at_limit_text(descriptors.commands_running())));
    co_await send_text(ws, answer);
    co_return true;
  }
  // Given back on the command's own thread the moment it ends, whatever the connection does then.
  auto held = std::make_shared<DescriptorBudget::Lease>(std::move(*lease));
  if (name == "stream_chat") {
    // Values awaited on are named locals, never temporaries inside the co_await expression:
    // GCC 12 destroys such temporaries twice.
    std::function<core::Result<std::vector<std::string>>(const std::shared_ptr<core::ProcessCancel>&)> work =
        [args = std::move(args), model_url, held](const std::shared_ptr<core::ProcessCancel>& cancel) {
          const DescriptorBudget::Lease mine = std::move(*held);
          return stream_ollama(args, model_url, [cancel] { return cancel->cancelled(); });
        };
    auto texts = co_await run_watched(arrival, std::move(work));
    if (!texts) co_return false;
    if (!*texts) {
      const std::string answer = relay::write_result(frame.request_id, tl::unexpected(texts->error()));
      co_await send_text(ws, answer);
      co_return true;
    }
    for (const auto& text : **texts) {
      const std::string chunk = relay::write_chunk(frame.request_id, text);
      co_await send_text(ws, chunk);
    }
    const std::string end = relay::write_stream_end(frame.request_id);
    co_await send_text(ws, end);
    co_return true;
  }
  std::function<core::Result<ordered_json>(const std::shared_ptr<core::ProcessCancel>&)> work =
      [name, args = std::move(args), held](const std::shared_ptr<core::ProcessCancel>& cancel) {
        const DescriptorBudget::Lease mine = std::move(*held);
        try {
          return run_command(name, args, {}, cancel);
        } catch (const std::exception& e) {
          return core::Result<ordered_json>(core::fail(e.what()));
        }
      };
  auto result = co_await run_watched(arrival, std::move(work));
  if (!result) co_return false;
  const std::string answer = relay::write_result(frame.request_id, *result);
  co_await send_text(ws, answer);
  co_return true;
}

// Whether the whole head of the arrival's request waits unread in its socket: its loop has not yet
// come to it (a burst of clients is accepted faster than their requests are read), but nothing of
// the client is missing.
bool request_waits_whole(Arrival& arrival) {
  auto& socket = beast::get_lowest_layer(arrival.ws).socket();
  std::array<char, kHandshakeHeaderLimit> head;
  const ssize_t n = ::recv(socket.native_handle(), head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
  return n > 0 && std::string_view(head.data(), static_cast<std::size_t>(n)).find("\r\n\r\n") != std::string_view::npos;
}

// Ends an arrival the gateway makes room without: before its request was read it is told why
// (refuse_handshake, once its read has stopped), after that it is closed. One whose whole request
// has come is left to be read: it costs nothing more than its descriptor, and what it shows then
// decides (without the token it joins the waiting list again, and a drop then closes it).
void refuse_arrival(Arrival& arrival) {
  auto& stream = beast::get_lowest_layer(arrival.ws);
  if (arrival.request_read) {
    stream.close();
    return;
  }
  if (request_waits_whole(arrival)) return;
  arrival.refusal = unadmitted_at_limit_text(arrival.waiting.cap());
  stream.cancel();
}

void close_arrival(Arrival& arrival) { beast::get_lowest_layer(arrival.ws).close(); }

bool request_arriving(Arrival& arrival) {
  boost::system::error_code ec;
  return beast::get_lowest_layer(arrival.ws).socket().available(ec) > 0 && !ec;
}

// Refuses the arrival at `until` unless its request has been read by then.
void close_unless_read_by(const std::shared_ptr<Arrival>& arrival, std::chrono::steady_clock::time_point until) {
  arrival->grace.expires_at(until);
  arrival->grace.async_wait([weak = std::weak_ptr<Arrival>(arrival)](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto late = weak.lock(); late && !late->request_read) {
      late->end_grace();
      refuse_arrival(*late);
    }
  });
}

// Pushed out of the waiting list before its request was read: the connection may have sent it
// already, or be about to (many clients connecting at once are all accepted before the first has
// written its request), so it is given until kRequestGrace after its arrival and closed only if
// its request has not been read by then. The silent ones share a bounded number of such places;
// beyond them one is looked at again after kSilentLook and refused then unless its request has
// begun to come: the silent sockets of a flood go at the pace they come, a client's request is
// never cut off, and a client that is refused is told why. The descriptor budget bounds them all.
// Runs on the connection's own loop.
constexpr auto kSilentLook = std::chrono::milliseconds(200);

void drop_unless_request_comes(const std::weak_ptr<Arrival>& weak) {
  auto arrival = weak.lock();
  if (!arrival || arrival->request_read) return;
  const auto until = arrival->came + kRequestGrace;
  if (std::chrono::steady_clock::now() >= until) {
    refuse_arrival(*arrival);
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
      refuse_arrival(*late);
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
  if (ec && arrival->refusal) {
    ticket.leave();
    core::log_err("[Gateway] WS handshake failed from " + who + ": " + *arrival->refusal);
    co_await refuse_handshake(stream, *arrival->refusal);
    co_return;
  }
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

  // Once the client has left during a command, what it sent before leaving is not run.
  bool client_left = false;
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
        } else if (admitted && !client_left && (refused->type == "command" || refused->type == "stream_start")) {
          const std::string answer =
              relay::write_result(refused->request_id, tl::unexpected(refused->reason));
          co_await send_text(ws, answer);
        }
      }
      continue;
    }
    if (frame->type == "heartbeat") {
      const std::string beat = relay::write_heartbeat();
      co_await send_text(ws, beat);
    } else if (frame->type == "command" || frame->type == "stream_start") {
      if (admitted && !client_left) client_left = !co_await run_frame(arrival, *frame, model_url, descriptors);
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

// How long the connections' share may stay taken before the connections that wait for a place
// are accepted only to be told that the gateway is full: a burst of clients that each come and go
// is served in turn, but clients that hold their connections open never leave the next ones
// waiting in the kernel's queue for an answer that does not come.
constexpr auto kFullBeforeRefusing = std::chrono::seconds(3);

struct Room {
  DescriptorBudget::Lease lease;
  bool refuse = false;  // a place of the refusals' reserve
};

// A descriptor for the next connection, once the connections' share has one, or, once the share has
// been taken for kFullBeforeRefusing, one of the reserve for a refusal. Until then the kernel keeps
// the connections queued. Looks again every few milliseconds: it waits only while the gateway is
// full, and then the cause is other connections' ends.
asio::awaitable<Room> room_to_accept(const asio::any_io_executor& ex, DescriptorBudget& descriptors,
                                     std::optional<std::chrono::steady_clock::time_point>& full_since) {
  constexpr auto kLookAgain = std::chrono::milliseconds(10);
  for (;;) {
    if (auto lease = descriptors.take_for_connection()) {
      full_since.reset();
      co_return Room{std::move(*lease), false};
    }
    const auto now = std::chrono::steady_clock::now();
    if (!full_since) full_since = now;
    if (now - *full_since >= kFullBeforeRefusing) {
      if (auto lease = descriptors.take_for_refusal()) co_return Room{std::move(*lease), true};
    }
    asio::steady_timer wait(ex, kLookAgain);
    co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> refuse_connection(DescriptorBudget::Lease lease, tcp::socket socket, std::string who,
                                        std::string reason) {
  beast::tcp_stream stream(std::move(socket));
  core::log_err("[Gateway] WS handshake failed from " + who + ": " + reason);
  co_await refuse_handshake(stream, std::move(reason));
  lease.release();
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, EventLoops& loops, std::string token, std::string model_url,
                                  UnadmittedConnections& waiting, DescriptorBudget& descriptors) {
  std::optional<std::chrono::steady_clock::time_point> full_since;
  for (;;) {
    Room room = co_await room_to_accept(acceptor.get_executor(), descriptors, full_since);
    // The connection's socket, and so all its work, belongs to the loop whose turn it is.
    asio::io_context& loop = loops.next();
    auto [ec, socket] = co_await acceptor.async_accept(loop, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (listener_broken(ec)) break;
      room.lease.release();
      asio::steady_timer pause(acceptor.get_executor(), kAcceptPause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    boost::system::error_code peer_ec;
    tcp::endpoint peer = socket.remote_endpoint(peer_ec);
    if (peer_ec) continue;  // gone between accept and now
    if (room.refuse) {
      // A place may have come free while the accept waited.
      if (auto lease = descriptors.take_for_connection()) {
        room = Room{std::move(*lease), false};
        full_since.reset();
      }
    }
    if (room.refuse) {
      asio::co_spawn(loop,
                     refuse_connection(std::move(room.lease), std::move(socket), peer_text(peer),
                                       connections_at_limit_text(descriptors.connections_open())),
                     asio::detached);
      continue;
    }
    socket.set_option(tcp::no_delay(true), peer_ec);  // answers are small and awaited one by one
    asio::co_spawn(loop,
                   serve_connection(std::move(room.lease), std::move(socket), peer, token, model_url, waiting, descriptors),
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
