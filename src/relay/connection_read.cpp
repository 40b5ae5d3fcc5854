// Reading from an open connection (pings and the close are answered inside the read).
#include <boost/beast/core/buffers_to_string.hpp>

#include "relay/connection_impl.hpp"

namespace quor::relay {

ReadResult Connection::Impl::read() {
  for (;;) {
    if (ended) return {Incoming::Failed, "the connection was ended"};
    beast::flat_buffer buffer;
    bool done = false;
    error_code result;
    ws->async_read(buffer, [&](const error_code& ec, std::size_t) {
      result = ec;
      done = true;
    });
    run_until([&] { return done; });
    if (result == websocket::error::closed) return {Incoming::Closed, {}};
    if (result == asio::error::eof) return {Incoming::Ended, {}};
    if (result) return {Incoming::Failed, result.message()};
    if (!ws->got_text()) continue;  // binary messages carry no frame
    return {Incoming::Text, beast::buffers_to_string(buffer.data())};
  }
}

}  // namespace quor::relay
