#include "fake_relay.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <stdexcept>

#include "wait_factor.hpp"

namespace quor::testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

struct TestAuthority::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestAuthority::TestAuthority(const std::string& name) : keys_(std::make_unique<Keys>()) {
  keys_->key = EVP_EC_gen("P-256");
  check(keys_->key != nullptr, "authority key");
  keys_->cert = new_certificate(keys_->key, name, serial_++);
  X509_set_issuer_name(keys_->cert, X509_get_subject_name(keys_->cert));
  add_extension(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(keys_->cert, keys_->cert, NID_subject_key_identifier, "hash");
  check(X509_sign(keys_->cert, keys_->key, EVP_sha256()) > 0, "authority signature");
  cert_pem_ = pem_of(keys_->cert);
}

TestAuthority::~TestAuthority() = default;

TestCertificate TestAuthority::issue(const std::vector<std::string>& dns_names,
                                     const std::vector<std::string>& ip_addresses) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "server key");
  std::string cn = dns_names.empty() ? (ip_addresses.empty() ? "server" : ip_addresses.front()) : dns_names.front();
  X509* cert = new_certificate(key, cn, serial_++);
  X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert));
  std::string names;
  for (const auto& d : dns_names) names += (names.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ip_addresses) names += (names.empty() ? "" : ",") + std::string("IP:") + ip;
  add_extension(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, keys_->cert, NID_ext_key_usage, "serverAuth");
  if (!names.empty()) add_extension(cert, keys_->cert, NID_subject_alt_name, names);
  check(X509_sign(cert, keys_->key, EVP_sha256()) > 0, "server signature");
  TestCertificate out{pem_of(cert), pem_of(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

using Stream = websocket::stream<beast::ssl_stream<tcp::socket>>;

class Peer final : public RelayPeer {
 public:
  explicit Peer(Stream& ws) : ws_(ws) {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) record("pong:" + std::string(payload));
    });
  }
  void send(const std::string& text) override {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }
  std::optional<std::string> read() override {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) {
      if (ec == websocket::error::closed) closed_ = true;
      return std::nullopt;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    record("text:" + text);
    return text;
  }
  void send_binary(const std::string& bytes) override {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
  }
  void drop() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close(ignored);
  }
  void ping(const std::string& payload) override { ws_.ping(websocket::ping_data(payload.c_str())); }
  void close() override {
    beast::error_code ec;
    if (ws_.is_open() && beast::get_lowest_layer(ws_).is_open()) ws_.close(websocket::close_code::normal, ec);
  }
  bool client_closed() const override { return closed_; }
  std::vector<std::string> events() const override {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  Stream& ws_;
  bool closed_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace

struct FakeRelay::Impl {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  Upgrade upgrade;
  Session session;
  bool stall = false;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable session_ended;
  int sessions_ended = 0;
  std::vector<std::string> targets;
  int current_fd = -1;  // the connection being served, shut down to end a blocked read
};

FakeRelay::FakeRelay(TestCertificate certificate, Upgrade upgrade, Session session, bool stall)
    : impl_(std::make_unique<Impl>()) {
  impl_->upgrade = std::move(upgrade);
  impl_->session = std::move(session);
  impl_->stall = stall;
  impl_->tls.use_certificate_chain(asio::buffer(certificate.cert_pem));
  impl_->tls.use_private_key(asio::buffer(certificate.key_pem), ssl::context::pem);
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

FakeRelay::~FakeRelay() {
  impl_->stopping = true;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->current_fd >= 0) ::shutdown(impl_->current_fd, SHUT_RDWR);
  }
  // Wakes the blocked accept.
  try {
    asio::io_context io;
    tcp::socket poke(io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  } catch (...) {
  }
  thread_.join();
}

bool FakeRelay::sessions_ended(int count) {
  std::unique_lock lock(impl_->mutex);
  return impl_->session_ended.wait_for(lock, wait_limit(std::chrono::seconds(30)),
                                       [&] { return impl_->sessions_ended >= count; });
}

std::vector<std::string> FakeRelay::targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

void FakeRelay::serve() {
  int attempt = 0;
  std::vector<tcp::socket> stalled;
  while (!impl_->stopping) {
    tcp::socket socket(impl_->io);
    beast::error_code ec;
    impl_->acceptor.accept(socket, ec);
    if (ec || impl_->stopping) break;
    if (impl_->stall) {
      std::lock_guard lock(impl_->mutex);
      impl_->current_fd = socket.native_handle();
      stalled.push_back(std::move(socket));
      continue;
    }
    {
      std::lock_guard lock(impl_->mutex);
      impl_->current_fd = socket.native_handle();
    }
    bool in_session = false;
    try {
      Stream ws(std::move(socket), impl_->tls);
      ws.next_layer().handshake(ssl::stream_base::server);
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(ws.next_layer(), buffer, request);
      std::string target(request.target());
      {
        std::lock_guard lock(impl_->mutex);
        impl_->targets.push_back(target);
      }
      int status = impl_->upgrade(++attempt, target);
      if (status != 101) {
        http::response<http::string_body> refusal{static_cast<http::status>(status), request.version()};
        refusal.set(http::field::content_type, "text/plain");
        refusal.body() = "refused";
        refusal.prepare_payload();
        http::write(ws.next_layer(), refusal);
        beast::error_code ignored;
        ws.next_layer().shutdown(ignored);
      } else {
        ws.accept(request);
        ++sessions_;
        in_session = true;
        Peer peer(ws);
        impl_->session(peer);
        peer.close();
      }
    } catch (const std::exception&) {
      // A client that gave up (a refused certificate, say) ends only this connection.
    }
    std::lock_guard lock(impl_->mutex);
    impl_->current_fd = -1;
    if (in_session) {
      ++impl_->sessions_ended;
      impl_->session_ended.notify_all();
    }
  }
}

}  // namespace quor::testkit
