#pragma once
// What a connection may cost the gateway before it has shown the token. Anyone on the Mac can
// open connections to the loopback port; without limits, connections that never present the token
// could hold a large partial frame each (and so exhaust the memory), or sit idle in the handshake
// (and so exhaust the descriptors), and shut the token's holders out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace quor::gateway {

// An unadmitted client may send heartbeats and nothing it could use; a heartbeat frame is a few
// dozen bytes. Admitted connections keep the WebSocket server's default limit.
inline constexpr std::size_t kUnadmittedMessageLimit = 4096;
// The upgrade request carries the token in its target; anything longer is no client of ours.
inline constexpr std::size_t kHandshakeHeaderLimit = 8192;
// The opening handshake (request in, answer out) of a local client takes milliseconds.
inline constexpr std::chrono::seconds kHandshakeTimeout{5};
// An unadmitted connection that sends nothing for this long is closed. The web interface's status
// probe closes at once, and heartbeats keep a waiting client open.
inline constexpr std::chrono::seconds kUnadmittedIdleTimeout{15};
// A connection pushed out of the list before its request was read may still show the token within
// this long of its arrival: clients that connect by the hundred at once are all accepted before the
// first request is read, and each sends its request as soon as its connection is up. Silent ones
// beyond the cap are closed this soon instead of at the handshake time-out.
inline constexpr std::chrono::seconds kRequestGrace{1};
// At most this many connections wait unadmitted (in the handshake or open without the token);
// a quarter of the descriptor limit, so that admitted clients and their commands always find
// descriptors, and never fewer than a handful nor more than 64.
inline constexpr std::size_t kMaxUnadmitted = 64;
inline constexpr std::size_t kMinUnadmitted = 4;

// What a connection pushed out of the list before its request was read is told, in place of the
// handshake's answer.
std::string unadmitted_at_limit_text(std::size_t waiting);

// The cap for a process whose soft descriptor limit is `descriptor_limit` (0: unlimited).
std::size_t unadmitted_cap(std::uint64_t descriptor_limit);
// The same for this process's RLIMIT_NOFILE.
std::size_t unadmitted_cap();
// How many connections pushed out of the list may wait out kRequestGrace at once: another quarter
// of the descriptor limit (at least a handful), so that silent connections arriving faster than the
// grace ends still leave half the descriptors to admitted clients and their commands.
inline constexpr std::size_t kGraceWhenUnlimited = 1024;
std::size_t grace_cap(std::uint64_t descriptor_limit);
std::size_t grace_cap();

// The connections that have not been admitted, oldest first. Entering beyond the cap drops the
// oldest: its `drop` is called (outside the lock) and its place is freed. Thread-safe.
class UnadmittedConnections {
 public:
  explicit UnadmittedConnections(std::size_t cap, std::size_t grace_cap = 0) : cap_(cap < 1 ? 1 : cap), grace_cap_(grace_cap) {}
  UnadmittedConnections(const UnadmittedConnections&) = delete;
  UnadmittedConnections& operator=(const UnadmittedConnections&) = delete;

  // A connection's place in the list; leaving it (admission, the connection's end) frees it. It
  // must not outlive the list.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        leave();
        owner_ = std::exchange(other.owner_, nullptr);
        id_ = other.id_;
      }
      return *this;
    }
    ~Ticket() { leave(); }
    void leave() {
      if (auto* owner = std::exchange(owner_, nullptr)) owner->leave(id_);
    }

   private:
    friend class UnadmittedConnections;
    Ticket(UnadmittedConnections* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    UnadmittedConnections* owner_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // Registers a connection; `drop` must end it and may be called from any thread, at most once.
  Ticket enter(std::function<void()> drop);

  std::size_t size() const;
  std::size_t cap() const { return cap_; }

  // A place among the connections waiting out their grace after a drop; false when all are taken
  // (the connection is then closed at once). Each place taken is given back once.
  bool take_grace();
  void give_back_grace();

 private:
  void leave(std::uint64_t id);

  const std::size_t cap_;
  const std::size_t grace_cap_;
  std::size_t in_grace_ = 0;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> waiting_;  // by id: the first is the oldest
};

}  // namespace quor::gateway
