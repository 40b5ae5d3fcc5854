#pragma once
// Which model the backend names to the local inference server, and how the server's error texts
// are read. A bare "gemma4" is "gemma4:latest" to the server, while the set-up screens install
// "gemma4:e4b" (then "gemma4:e2b"): the name is taken from the server's own model list, kept, and
// read again after the server answers 404 for it.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/http.hpp"

namespace quor::core {

struct InferenceServer;

// In the order they are preferred: the plain name when the server has it, else the set-up
// screen's models in its order.
inline const std::vector<std::string>& preferred_models() {
  static const std::vector<std::string> names = {"gemma4", "gemma4:e4b", "gemma4:e2b"};
  return names;
}

// The preferred model among `installed` (names as /api/tags lists them; "gemma4:latest" is
// "gemma4"), or none.
std::optional<std::string> choose_model(const std::vector<std::string>& installed);

// The failure when the server has none of the preferred models: it says which one to pull.
std::string no_model_text();

// The server's own text of an error body ({"error": "..."}), or the body itself when it is not
// such an object.
std::string server_error_text(std::string_view body);

// The model choice of one set of servers, shared by every copy of their record.
class ModelChoice {
 public:
  // The kept name, else the one the server's list gives (then kept). When the list cannot be
  // read the plain name is answered and nothing kept, so the request itself reports the server's
  // failure. Fails only when the server answers a list without any preferred model.
  Result<std::string> model(const std::string& base_url);
  // The server answered 404 for `model`: the next call reads the list again.
  void forget(const std::string& model);

 private:
  std::mutex mutex_;
  std::optional<std::string> kept_;
};

// Sends one request naming the chosen model. A 404 answer makes the choice read the list again;
// when the list now gives another model, the request is sent once more with it. The outer error
// is the choice's (no model installed); the inner result is the request's own.
using ModelRequest = std::function<tl::expected<HttpResponse, HttpError>(const std::string& model)>;
Result<tl::expected<HttpResponse, HttpError>> send_to_installed_model(const InferenceServer& server, const ModelRequest& send);

}  // namespace quor::core
