// Writing to an open connection: queued text messages, the heartbeat after each pong, the close.
#include <boost/asio/post.hpp>

#include "relay/connection_impl.hpp"
#include "relay/frames.hpp"

namespace quor::relay {

void Connection::Impl::start_session() {
  websocket::stream_base::timeout t;
  t.handshake_timeout = options.close_timeout;  // bounds our close
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;  // the client only answers; it sends nothing of its own
  ws->set_option(t);
  ws->control_callback([this](websocket::frame_type kind, beast::string_view) {
    // The pong goes out right after this returns; the heartbeat is queued behind it.
    if (kind == websocket::frame_type::ping) asio::post(io, [this] { queue(write_heartbeat()); });
  });
}

void Connection::Impl::queue(std::string text) {
  outgoing.push_back(std::move(text));
  write_next();
}

void Connection::Impl::write_next() {
  if (writing || outgoing.empty()) return;
  writing = true;
  ws->text(true);
  ws->async_write(asio::buffer(outgoing.front()), [this](const error_code& ec, std::size_t) {
    writing = false;
    if (ec) outgoing.clear();
    else outgoing.pop_front();
    write_next();
  });
}

void Connection::Impl::close_normally() {
  flush();
  bool done = false;
  ws->async_close(websocket::close_code::normal, [&](const error_code&) { done = true; });
  run_until([&] { return done; });
}

}  // namespace quor::relay
