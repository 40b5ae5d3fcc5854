#include "core/inference_model.hpp"

#include "core/inference.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"

namespace quor::core {

namespace {

constexpr std::chrono::milliseconds kListTimeout{10000};

// The names of the list's models, or none when the answer is not a model list.
std::optional<std::vector<std::string>> listed_models(const std::string& body) {
  if (!json_depth_within(body)) return std::nullopt;
  json doc = json::parse(body, nullptr, false);
  if (!doc.is_object() || !doc.contains("models") || !doc["models"].is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& m : doc["models"]) {
    if (!m.is_object()) continue;
    for (const char* key : {"name", "model"}) {
      if (m.contains(key) && m[key].is_string()) names.push_back(m[key].get<std::string>());
    }
  }
  return names;
}

}  // namespace

std::optional<std::string> choose_model(const std::vector<std::string>& installed) {
  for (const auto& wanted : preferred_models()) {
    for (const auto& name : installed) {
      if (name == wanted || (wanted.find(':') == std::string::npos && name == wanted + ":latest")) return wanted;
    }
  }
  return std::nullopt;
}

std::string no_model_text() {
  return "No Gemma 4 model is installed on the local inference server: pull gemma4:e4b (ollama pull gemma4:e4b)";
}

std::string server_error_text(std::string_view body) {
  if (json_depth_within(body)) {
    json doc = json::parse(body, nullptr, false);
    if (doc.is_object() && doc.contains("error") && doc["error"].is_string()) return doc["error"].get<std::string>();
  }
  return std::string(body);
}

Result<std::string> ModelChoice::model(const std::string& base_url) {
  {
    std::lock_guard lock(mutex_);
    if (kept_) return *kept_;
  }
  // The list is read outside the lock: a slow server holds no other caller's kept name.
  auto answer = http_get(base_url + "/api/tags", kListTimeout);
  if (!answer || answer->status != 200) return preferred_models().front();
  auto names = listed_models(answer->body);
  if (!names) return preferred_models().front();
  auto chosen = choose_model(*names);
  if (!chosen) return fail(no_model_text());
  std::lock_guard lock(mutex_);
  kept_ = *chosen;
  return *chosen;
}

void ModelChoice::forget(const std::string& model) {
  std::lock_guard lock(mutex_);
  if (kept_ == model) kept_.reset();
}

Result<tl::expected<HttpResponse, HttpError>> send_to_installed_model(const InferenceServer& server, const ModelRequest& send) {
  ModelChoice& choice = *server.models;
  const std::string base = server.base_url();
  std::string model = QUOR_TRY(choice.model(base));
  using Answer = tl::expected<HttpResponse, HttpError>;
  Answer response = send(model);
  if (!response || response->status != 404) return Result<Answer>(tl::in_place, std::move(response));
  choice.forget(model);
  const std::string again = QUOR_TRY(choice.model(base));
  if (again == model) return Result<Answer>(tl::in_place, std::move(response));
  return Result<Answer>(tl::in_place, send(again));
}

}  // namespace quor::core
