#pragma once
// One secure WebSocket connection to the relay service, driven by the loop's thread. Its
// operations are asynchronous underneath, run on the connection's own io_context: that lets a ping
// be answered with a pong and then a heartbeat while a read is waiting, and bounds the opening
// steps with one timer.
//
// No Beast or Asio type appears here. Their operations are templates instantiated once per use,
// and under the sanitizers each costs minutes of compilation, so each is run from a unit of its
// own (connection_open.cpp, connection_read.cpp, connection_write.cpp) and the loop's code
// includes none of them.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "relay/address.hpp"

namespace quor::relay {

struct ConnectionOptions {
  // Certificates (PEM) of the authorities trusted; empty: the system's trust store.
  std::optional<std::string> trust_pem;
  std::chrono::seconds open_timeout{30};
  std::chrono::seconds close_timeout{5};
};

enum class Incoming { Text, Closed, Failed, Ended };

struct ReadResult {
  Incoming kind;
  std::string text;  // the message, or the error description
};

class Connection {
 public:
  explicit Connection(ConnectionOptions options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Resolves, connects, runs TLS with full verification and the WebSocket handshake, all within
  // open_timeout. Answers the failure's description (never the address, which holds the token).
  core::Status open(const RelayAddress& address, const std::string& target);

  // The next text message; binary messages carry no frame and are skipped.
  ReadResult read();

  // Sends one text message and waits until it (and all before it) went out. A failed send only
  // loses the frame; the next read shows a broken connection.
  void send(std::string text);

  // Sends what is queued, then a normal close, and waits (close_timeout at most) for the answer.
  void close_normally();

  // From any thread: ends the connection. The step the loop's thread waits on, and every later
  // one, fails at once.
  void interrupt();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor::relay
