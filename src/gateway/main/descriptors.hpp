#pragma once
// The open-file descriptors the gateway has to spend on its clients and on what their commands
// run. The Mac gives a LaunchAgent a soft limit of 256; at any limit, a descriptor taken by a
// connection must never be the one an admitted client's command then fails for.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "core/descriptor_limit.hpp"

namespace quor::gateway {

// The soft limit raised to the hard one, as the application raises its own.
using core::raise_descriptor_limit;

// The descriptors this process holds now (0 when they cannot be counted).
std::size_t descriptors_in_use();

// What one command holds at most at once: a child's three pipes, both ends, as it starts (then
// three ends and its wait descriptor), or a model request's socket with the HTTP client's resolver
// and wake-up pairs.
inline constexpr std::size_t kCommandDescriptors = 6;
// Kept aside for what the runtime and the libraries open of their own accord for a moment (the
// resolver's reading of the hosts file, a screenshot's file).
inline constexpr std::size_t kRuntimeMarginDescriptors = 4;

// The descriptors left for connections and commands. A connection takes one while it is open, a
// command kCommandDescriptors while it runs. Connections are taken only while a command's worth
// stays free beside them, and a command waits for its share rather than failing, so commands run
// one after another at worst. Thread-safe.
class DescriptorBudget {
 public:
  explicit DescriptorBudget(std::size_t capacity) : capacity_(capacity) {}
  DescriptorBudget(const DescriptorBudget&) = delete;
  DescriptorBudget& operator=(const DescriptorBudget&) = delete;

  // The capacity for a soft limit (0: unlimited) when `in_use` descriptors are held already.
  static std::size_t capacity_for(std::uint64_t soft_limit, std::size_t in_use);

  // Descriptors taken, given back once when it ends. It must not outlive its budget.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), count_(other.count_) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        count_ = other.count_;
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }
    void release() {
      if (auto* budget = std::exchange(budget_, nullptr)) budget->give_back(count_);
    }

   private:
    friend class DescriptorBudget;
    Lease(DescriptorBudget* budget, std::size_t count) : budget_(budget), count_(count) {}
    DescriptorBudget* budget_ = nullptr;
    std::size_t count_ = 0;
  };

  // One descriptor for a connection about to be accepted; nullopt while taking it would leave
  // less than a command's worth.
  std::optional<Lease> take_for_connection();
  // A command's descriptors, once they are free. Blocks: never call it on an event loop.
  Lease take_for_command();

  std::size_t in_use() const;
  std::size_t capacity() const { return capacity_; }

 private:
  void give_back(std::size_t count);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t in_use_ = 0;
};

}  // namespace quor::gateway
