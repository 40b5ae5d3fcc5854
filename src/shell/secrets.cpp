#include "shell/secrets.hpp"

#include <libsecret/secret.h>

namespace quor::shell {

namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      "com.varnikodusel.quor.Secret",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class LibsecretBackend final : public SecretBackend {
 public:
  core::Result<std::optional<std::string>> lookup(const std::string& key) override {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) return core::fail(take_error(error));
    if (!value) return std::optional<std::string>();
    std::string out(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
  }

  core::Status store(const std::string& key, const std::string& value) override {
    GError* error = nullptr;
    std::string label = "Quor: " + key;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                             nullptr, &error, "key", key.c_str(), nullptr);
    if (error || !ok) return core::fail(take_error(error));
    return {};
  }

  core::Status clear(const std::string& key) override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) return core::fail(take_error(error));
    return {};
  }
};

std::string unavailable(const std::string& cause) { return "Secret service unavailable: " + cause; }

}  // namespace

std::unique_ptr<SecretBackend> libsecret_backend() { return std::make_unique<LibsecretBackend>(); }

SecretStore::SecretStore(std::unique_ptr<SecretBackend> backend) : backend_(std::move(backend)) {}

core::Result<std::optional<std::string>> SecretStore::get(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = session_only_.find(key); it != session_only_.end()) return std::optional<std::string>(it->second);
  }
  auto value = backend_->lookup(key);
  if (!value) return core::fail(unavailable(value.error()));
  return value;
}

core::Status SecretStore::set(const std::string& key, const std::string& value) {
  auto stored = backend_->store(key, value);
  std::lock_guard lock(mutex_);
  if (!stored) {
    session_only_[key] = value;
    return core::fail(unavailable(stored.error()) + " (the value is kept in memory for this session only)");
  }
  session_only_.erase(key);
  return {};
}

core::Status SecretStore::remove(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    session_only_.erase(key);
  }
  auto cleared = backend_->clear(key);
  if (!cleared) return core::fail(unavailable(cleared.error()));
  return {};
}

}  // namespace quor::shell
