#include "relay/generate.hpp"

#include "core/http.hpp"
#include "core/json_read.hpp"
#include "orchestrator/chat.hpp"

namespace quor::relay {

core::Result<json> ollama_generate(const core::InferenceServer& server, const std::string& model,
                                   const std::string& system, const std::string& prompt,
                                   std::chrono::milliseconds timeout) {
  json body = {{"model", model}, {"system", system}, {"prompt", prompt}, {"stream", false}};
  auto sent = core::http_post_json(server.base_url() + "/api/generate",
                                   body.dump(-1, ' ', false, json::error_handler_t::replace), timeout);
  if (!sent) return core::fail("Ollama request failed: " + sent.error().message);
  if (sent->status < 200 || sent->status > 299)
    return core::fail("Ollama error " + orchestrator::status_with_reason(sent->status) + ": " + sent->body);
  auto parsed = core::parse_json(sent->body);
  if (!parsed) return core::fail("Ollama parse error: " + parsed.error());
  return std::move(*parsed);
}

}  // namespace quor::relay
