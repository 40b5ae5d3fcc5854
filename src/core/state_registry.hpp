#pragma once
// Shared states registered once by the set-up hook and handed to commands by type.
// The first registration of a type wins; later ones are ignored.
//
// Every command that takes a state looks it up on each call, from the shell's loop and from the
// pool's threads, so a lookup takes no lock: states are only ever added, never removed or
// replaced, so each add publishes a new table of every state so far and a table once published
// stays valid (the old ones are kept until the registry ends; there are a few dozen adds, all at
// start-up). A table is found by the address of the type's type_info: within one program typeid
// gives the same object for a type, and only a miss there compares names.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace quor::core {

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  template <class T>
  bool add(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    if (find(typeid(T))) return false;
    owned_.push_back({&typeid(T), std::static_pointer_cast<void>(std::move(state))});
    publish();
    return true;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    for (const Owned& entry : owned_)
      if (entry.type == &typeid(T) || *entry.type == typeid(T)) return std::static_pointer_cast<T>(entry.state);
    return nullptr;
  }

  // The state registered for `type`, as the registry holds it; null when there is none.
  void* find(const std::type_info& type) const {
    const Table* table = table_.load(std::memory_order_acquire);
    if (!table) return nullptr;
    for (std::size_t i = slot_of(&type, table->mask);; i = (i + 1) & table->mask) {
      const Slot& slot = table->slots[i];
      if (slot.type == &type) return slot.state;
      if (!slot.type) break;
    }
    for (const Slot& slot : table->slots)
      if (slot.type && *slot.type == type) return slot.state;
    return nullptr;
  }

  bool has(const std::type_info& type) const { return find(type) != nullptr; }

 private:
  struct Owned {
    const std::type_info* type;
    std::shared_ptr<void> state;
  };
  struct Slot {
    const std::type_info* type = nullptr;
    void* state = nullptr;
  };
  // Open addressing by address, at most half full, so a probe ends at an empty slot.
  struct Table {
    std::vector<Slot> slots;
    std::size_t mask;
  };

  static std::size_t slot_of(const std::type_info* type, std::size_t mask) {
    const auto bits = reinterpret_cast<std::uintptr_t>(type);
    return static_cast<std::size_t>((bits >> 3) * 0x9E3779B97F4A7C15ULL >> 40) & mask;
  }

  // Under the lock: a new table of every owned state, published for the lock-free reads.
  void publish() {
    std::size_t size = 8;
    while (size < 2 * owned_.size()) size *= 2;
    auto table = std::make_unique<Table>(Table{std::vector<Slot>(size), size - 1});
    for (const Owned& entry : owned_) {
      std::size_t i = slot_of(entry.type, table->mask);
      while (table->slots[i].type) i = (i + 1) & table->mask;
      table->slots[i] = {entry.type, entry.state.get()};
    }
    table_.store(table.get(), std::memory_order_release);
    tables_.push_back(std::move(table));
  }

  mutable std::mutex mutex_;
  std::vector<Owned> owned_;                    // under the lock
  std::vector<std::unique_ptr<Table>> tables_;  // under the lock: every table published
  std::atomic<const Table*> table_{nullptr};    // the last one
};

}  // namespace quor::core
