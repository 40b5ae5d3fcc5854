#pragma once
// The connection's parts, shared by the units that run its operations (see connection.hpp).
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <optional>
#include <string>

#include "relay/connection.hpp"

namespace quor::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The layers are the plainest that do the job: a socket bound to the connection's own io_context
// (not the type-erased executor) under Asio's TLS stream, with no timed or flattened stream between.
// Every layer multiplies what each WebSocket operation instantiates, and the opening bound and the
// end are this file's own timer and close.
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;
using Resolver = asio::ip::basic_resolver<tcp, asio::io_context::executor_type>;
using WebSocket = websocket::stream<ssl::stream<Socket>>;

struct Connection::Impl {
  explicit Impl(ConnectionOptions o) : options(std::move(o)), tls(ssl::context::tls_client) {}

  // connection_open.cpp
  core::Status open(const RelayAddress& address, const std::string& target);
  core::Status set_up_tls();
  void verify_host(SSL* ssl);

  // connection_write.cpp: once open, the timeouts and the answer to pings.
  void start_session();
  void queue(std::string text);
  void write_next();
  void flush() {
    run_until([&] { return !writing && outgoing.empty(); });
  }
  void close_normally();
  // Closes the socket: every operation waiting on it completes with an error.
  void end();

  // connection_read.cpp
  ReadResult read();

  template <class Done>
  void run_until(Done done) {
    io.restart();
    while (!done()) {
      if (io.run_one() == 0) break;
    }
  }

  ConnectionOptions options;
  asio::io_context io;
  ssl::context tls;
  std::string host;
  Socket& socket() { return ws->next_layer().next_layer(); }
  void close_socket() {
    error_code ignored;
    socket().close(ignored);
  }

  std::optional<WebSocket> ws;
  Resolver* resolving = nullptr;  // while open() resolves the host
  bool ended = false;                  // end() ran
  std::deque<std::string> outgoing;
  bool writing = false;
};

}  // namespace quor::relay
