#pragma once
// The page's secrets (the vendor API key, the session tokens) in the Secret Service through
// libsecret. There is no plaintext fallback: when the service cannot be reached, a value that was
// set is kept in memory for this session only, and the failure is reported.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include <mutex>

namespace quor::shell {

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual core::Result<std::optional<std::string>> lookup(const std::string& key) = 0;
  virtual core::Status store(const std::string& key, const std::string& value) = 0;
  virtual core::Status clear(const std::string& key) = 0;
};

// The Secret Service of the session bus (libsecret, synchronous calls: run them off the main thread).
std::unique_ptr<SecretBackend> libsecret_backend();

class SecretStore {
 public:
  explicit SecretStore(std::unique_ptr<SecretBackend> backend);
  SecretStore() : SecretStore(libsecret_backend()) {}

  // Null when no value is stored under the key.
  core::Result<std::optional<std::string>> get(const std::string& key);
  core::Status set(const std::string& key, const std::string& value);
  core::Status remove(const std::string& key);

 private:
  std::unique_ptr<SecretBackend> backend_;
  std::mutex mutex_;
  std::map<std::string, std::string> session_only_;  // values the service did not take
};

}  // namespace quor::shell
