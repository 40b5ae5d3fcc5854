#include "relay/generate.hpp"

#include "core/http.hpp"
#include "core/http_status.hpp"
#include "core/json_read.hpp"

namespace quor::relay {

core::Result<json> ollama_generate(const core::InferenceServer& server, const std::string& model,
                                   const std::string& system, const std::string& prompt,
                                   std::chrono::milliseconds timeout) {
  json body = {{"model", model}, {"system", system}, {"prompt", prompt}, {"stream", false}};
  const auto sent = QUOR_TRY_PREFIX("Ollama request failed: ",
                                    core::http_post_json(server.base_url() + "/api/generate",
                                                         body.dump(-1, ' ', false, json::error_handler_t::replace),
                                                         timeout));
  if (sent.status < 200 || sent.status > 299)
    return core::fail("Ollama error " + core::status_with_reason(sent.status) + ": " + sent.body);
  return QUOR_TRY_PREFIX("Ollama parse error: ", core::parse_json(sent.body));
}

}  // namespace quor::relay
