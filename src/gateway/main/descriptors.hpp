#pragma once
// The open-file descriptors the gateway has to spend on its clients and on what their commands
// run. The Mac gives a LaunchAgent a soft limit of 256; at any limit, a descriptor taken by a
// connection must never be the one an admitted client's command then fails for.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quor::gateway {

// Raises this process's soft RLIMIT_NOFILE to its hard limit, or, where the system takes no soft
// limit that high (macOS refuses one above OPEN_MAX), to the most it takes. Answers the soft limit
// then in force (0: unlimited). Failures leave the limit as it was.
std::uint64_t raise_descriptor_limit();

// The descriptors this process holds now (0 when they cannot be counted).
std::size_t descriptors_in_use();

// What one command holds at most at once: a child's three pipes, both ends, as it starts (then
// three ends and its wait descriptor), or a model request's socket with the HTTP client's resolver
// and wake-up pairs.
inline constexpr std::size_t kCommandDescriptors = 6;
// Kept aside for what the runtime and the libraries open of their own accord for a moment (the
// resolver's reading of the hosts file, a screenshot's file).
inline constexpr std::size_t kRuntimeMarginDescriptors = 4;

// The descriptors left for connections and commands, in three shares that none of the others may
// take: commands (each kCommandDescriptors while it runs), connections (one each while open) and a
// small reserve for connections taken only to be told why they are refused. A command never waits:
// a command that may run for ever (a shell line that never ends, a script to an application that
// hangs) holds its share for its whole life, and one that waited behind such commands would wait
// for good. Nor can commands take what connections need, so a client can always connect and be
// answered. Thread-safe.
class DescriptorBudget {
 public:
  explicit DescriptorBudget(std::size_t capacity);
  DescriptorBudget(const DescriptorBudget&) = delete;
  DescriptorBudget& operator=(const DescriptorBudget&) = delete;

  // The capacity for a soft limit (0: unlimited) when `in_use` descriptors are held already.
  static std::size_t capacity_for(std::uint64_t soft_limit, std::size_t in_use);

  // Descriptors taken, given back once when it ends. It must not outlive its budget.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), share_(other.share_) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        share_ = other.share_;
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }
    void release() {
      if (auto* budget = std::exchange(budget_, nullptr)) budget->give_back(share_);
    }
    explicit operator bool() const { return budget_ != nullptr; }

   private:
    friend class DescriptorBudget;
    enum class Share { Connection, Refusal, Command };
    Lease(DescriptorBudget* budget, Share share) : budget_(budget), share_(share) {}
    DescriptorBudget* budget_ = nullptr;
    Share share_ = Share::Connection;
  };

  // One descriptor for a connection about to be accepted; nullopt while the connections' share is
  // taken.
  std::optional<Lease> take_for_connection();
  // One descriptor of the reserve, for a connection that is accepted only to be refused.
  std::optional<Lease> take_for_refusal();
  // A command's descriptors; nullopt while as many commands run as the share holds.
  std::optional<Lease> take_for_command();

  std::size_t commands_running() const;
  std::size_t connections_open() const;
  // How many of each the shares hold.
  std::size_t command_slots() const { return command_slots_; }
  std::size_t connection_slots() const { return connection_slots_; }
  std::size_t refusal_slots() const { return refusal_slots_; }

 private:
  void give_back(Lease::Share share);

  std::size_t command_slots_ = 0;
  std::size_t connection_slots_ = 0;
  std::size_t refusal_slots_ = 0;
  mutable std::mutex mutex_;
  std::size_t commands_ = 0;
  std::size_t connections_ = 0;
  std::size_t refusals_ = 0;
};

// What a client is told when the gateway has no descriptors for its command, or for its
// connection.
std::string commands_at_limit_text(std::size_t running);
std::string connections_at_limit_text(std::size_t open);

}  // namespace quor::gateway
