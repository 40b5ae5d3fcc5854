#pragma once
// A fake relay service for the relay client's tests: a TLS WebSocket server on 127.0.0.1 with
// certificates from a throw-away certificate authority made at test time, so the client under test
// verifies a real chain and host name against a trust store the test hands it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quor::testkit {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// A certificate authority that lives only in memory (EC P-256 keys, SHA-256 signatures).
class TestAuthority {
 public:
  explicit TestAuthority(const std::string& name);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }
  // A server certificate for these DNS names and IP addresses, signed by this authority.
  TestCertificate issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses);

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string cert_pem_;
  long serial_ = 1;
};

// One accepted WebSocket connection, as a session script sees it. Every call blocks.
class RelayPeer {
 public:
  virtual ~RelayPeer() = default;
  virtual void send(const std::string& text) = 0;
  // The next text message; nullopt when the client closed the connection (client_closed() then
  // tells whether it sent a close message) or it broke.
  virtual std::optional<std::string> read() = 0;
  virtual void send_binary(const std::string& bytes) = 0;
  virtual void ping(const std::string& payload) = 0;
  // Ends the TCP connection at once, without a close message or TLS's own close.
  virtual void drop() = 0;
  virtual void close() = 0;
  virtual bool client_closed() const = 0;
  // Everything seen in order: "pong:<payload>" for pongs, "text:<message>" for text messages.
  virtual std::vector<std::string> events() const = 0;
};

class FakeRelay {
 public:
  // The status the upgrade request of the n-th connection (from 1) gets: 101 accepts it, anything
  // else is answered as an HTTP error.
  using Upgrade = std::function<int(int attempt, const std::string& target)>;
  using Session = std::function<void(RelayPeer& peer)>;

  // `stall` accepts TCP connections and never starts TLS (for the client's opening bound).
  FakeRelay(TestCertificate certificate, Upgrade upgrade, Session session, bool stall = false);
  ~FakeRelay();

  unsigned short port() const { return port_; }
  std::vector<std::string> targets() const;  // the request target of every upgrade request
  int sessions() const { return sessions_.load(); }  // upgrades accepted
  // Waits (a bound a loaded machine meets) until `count` session scripts have returned, so what a
  // script wrote is the test's to read: the client's loop may end before the script's last read
  // does. False when the bound ran out first.
  bool sessions_ended(int count);

 private:
  void serve();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
  std::atomic<int> sessions_{0};
  std::thread thread_;
};

}  // namespace quor::testkit
