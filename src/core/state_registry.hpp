#pragma once
// Shared states registered once by the set-up hook and handed to commands by type.
// The first registration of a type wins; later ones are ignored.
//
// Every command that takes a state looks it up on each call, so a lookup goes by the address of
// the type's type_info first: within one program typeid gives the same object for a type, and
// only a miss there compares names (which, for type_index's ordering, is a string comparison at
// every step of a tree).
#include <memory>
#include <mutex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace quor::core {

class StateRegistry {
 public:
  template <class T>
  bool add(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    if (find_locked(typeid(T))) return false;
    by_address_.emplace(&typeid(T), entries_.size());
    entries_.push_back({&typeid(T), std::static_pointer_cast<void>(std::move(state))});
    return true;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const Entry* entry = find_locked(typeid(T));
    if (!entry) return nullptr;
    return std::static_pointer_cast<T>(entry->state);
  }

  // The state registered for `type`, as the registry holds it; null when there is none.
  void* find(const std::type_info& type) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = find_locked(type);
    return entry ? entry->state.get() : nullptr;
  }

  bool has(const std::type_info& type) const {
    std::lock_guard lock(mutex_);
    return find_locked(type) != nullptr;
  }

 private:
  struct Entry {
    const std::type_info* type;
    std::shared_ptr<void> state;
  };

  const Entry* find_locked(const std::type_info& type) const {
    if (auto it = by_address_.find(&type); it != by_address_.end()) return &entries_[it->second];
    for (const Entry& entry : entries_)
      if (*entry.type == type) return &entry;
    return nullptr;
  }

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::unordered_map<const std::type_info*, std::size_t> by_address_;  // entries_ by their type_info's address
};

}  // namespace quor::core
