#pragma once
// Shared states registered once by the set-up hook and handed to commands by type.
// The first registration of a type wins; later ones are ignored.
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace quor::core {

class StateRegistry {
 public:
  template <class T>
  bool add(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state))).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  bool has(std::type_index type) const {
    std::lock_guard lock(mutex_);
    return states_.count(type) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace quor::core
