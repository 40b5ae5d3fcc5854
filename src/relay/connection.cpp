#include "relay/connection.hpp"

#include <boost/asio/post.hpp>

#include "relay/connection_impl.hpp"

namespace quor::relay {

Connection::Connection(ConnectionOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Connection::~Connection() = default;

core::Status Connection::open(const RelayAddress& address, const std::string& target) {
  return impl_->open(address, target);
}

ReadResult Connection::read() { return impl_->read(); }

void Connection::send(std::string text) {
  impl_->queue(std::move(text));
  impl_->flush();
}

void Connection::close_normally() { impl_->close_normally(); }

void Connection::interrupt() {
  // Run by the loop's thread, which owns every part of the connection; it picks the handler up in
  // whatever wait it is in, or in its next one.
  asio::post(impl_->io, [impl = impl_.get()] { impl->end(); });
}

void Connection::Impl::end() {
  ended = true;
  if (resolving) resolving->cancel();
  if (ws) close_socket();
}

}  // namespace quor::relay
