#include "orchestrator/chat.hpp"

#include <charconv>
#include <cstdlib>
#include <exception>

#include "core/json_read.hpp"
#include "core/http.hpp"
#include "core/http_status.hpp"
#include "core/inference_model.hpp"
#include "core/log.hpp"
#include "orchestrator/tools.hpp"

namespace quor::orchestrator {

namespace {

// In the server's answers a member holding null counts as missing.
constexpr auto kNullIsMissing = core::NullIs::Missing;

core::Result<OllamaToolCall> read_tool_call(const ordered_json& v) {
  if (!v.is_object()) return core::fail(core::expected_struct("OllamaToolCall"));
  const ordered_json* f = QUOR_TRY(core::require_field(v, "function", kNullIsMissing));
  if (!f->is_object()) return core::fail(core::expected_struct("OllamaToolCallFunction"));
  std::string name = QUOR_TRY(core::field_text(*f, "name", kNullIsMissing));
  const ordered_json* args = QUOR_TRY(core::require_field(*f, "arguments", kNullIsMissing));
  OllamaToolCall call{OllamaToolCallFunction{std::move(name), *args}, std::nullopt};
  // The call's id ties its result to it; other extra keys (an index) are dropped.
  if (const ordered_json* id = core::find_field(v, "id", kNullIsMissing); id && id->is_string()) call.id = id->get<std::string>();
  return call;
}

}  // namespace

ordered_json to_json(const OllamaToolCall& call) { return core::write_record(call); }
ordered_json to_json(const OllamaChatMessage& message) { return core::write_record(message); }
ordered_json to_json(const OllamaOptions& options) { return core::write_record(options); }
ordered_json to_json(const OllamaTool& tool) { return core::write_record(tool); }
ordered_json to_json(const OllamaChatRequest& request) { return core::write_record(request); }

std::string request_body(const OllamaChatRequest& request) {
  return to_json(request).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

core::Result<OllamaChatResponse> parse_chat_response(const std::string& body) {
  if (!core::json_depth_within(body)) return core::fail(core::too_deep_cause());
  ordered_json doc;
  try {
    doc = ordered_json::parse(body);
  } catch (const std::exception& e) {
    return core::fail(e.what());
  }
  if (!doc.is_object()) return core::fail(core::expected_struct("OllamaChatResponse"));
  OllamaChatResponse out;
  const ordered_json* m = core::find_field(doc, "message", kNullIsMissing);
  if (!m) return out;
  if (!m->is_object()) return core::fail(core::expected_struct("OllamaResponseMessage"));
  OllamaResponseMessage msg;
  msg.content = QUOR_TRY(core::field_text(*m, "content", kNullIsMissing));
  const ordered_json* calls = core::find_field(*m, "tool_calls", kNullIsMissing);
  if (calls) {
    if (!calls->is_array()) return core::fail(core::expected_for("a sequence", "tool_calls"));
    std::vector<OllamaToolCall> list;
    for (const auto& c : *calls) {
      list.push_back(QUOR_TRY(read_tool_call(c)));
    }
    msg.tool_calls = std::move(list);
  }
  out.message = std::move(msg);
  return out;
}

namespace {

// One exchange with the server, naming a model it has; answers the response message.
core::Result<OllamaResponseMessage> exchange(const core::InferenceServer& server, OllamaChatRequest& request) {
  core::HttpRequest http;
  http.method = "POST";
  http.url = server.base_url() + "/api/chat";
  http.headers["Content-Type"] = "application/json";
  http.timeout = kOllamaChatTimeout;
  auto sent = QUOR_TRY(core::send_to_installed_model(server, [&](const std::string& model) {
    request.model = model;
    http.body = request_body(request);
    return core::http_send(http);
  }));
  const auto response = QUOR_TRY_PREFIX("Ollama request failed: ", std::move(sent));
  if (response.status < 200 || response.status > 299) {
    // The server's own words ("model 'x' not found"), not the JSON they came in.
    return core::fail("Ollama error (" + core::status_with_reason(response.status) + "): " + core::server_error_text(response.body));
  }
  auto parsed = QUOR_TRY_PREFIX("Ollama JSON parse error: ", parse_chat_response(response.body));
  if (!parsed.message) return core::fail("Ollama returned no message");
  return std::move(*parsed.message);
}

}  // namespace

core::Result<std::string> ollama_chat(const core::InferenceServer& server, std::vector<OllamaChatMessage> messages, float temperature,
                                      std::uint32_t num_ctx) {
  OllamaChatRequest request;
  request.messages = std::move(messages);
  request.options = OllamaOptions{temperature, num_ctx};
  OllamaResponseMessage message = QUOR_TRY(exchange(server, request));
  return std::move(message.content);
}

core::Result<std::string> ollama_chat_with_tools(const core::InferenceServer& server,
                                                 std::vector<OllamaChatMessage> messages, unsigned max_rounds,
                                                 float temperature, std::uint32_t num_ctx,
                                                 const ToolExecutor& execute) {
  OllamaChatRequest request;
  request.messages = std::move(messages);
  request.options = OllamaOptions{temperature, num_ctx};
  request.tools = quor_tool_definitions();
  for (unsigned round = 1; round <= max_rounds; ++round) {
    OllamaResponseMessage message = QUOR_TRY(exchange(server, request));
    if (!message.tool_calls || message.tool_calls->empty()) return std::move(message.content);

    const auto& calls = *message.tool_calls;
    core::log_out("[Quor] Tool round " + std::to_string(round) + ": " + std::to_string(calls.size()) +
                  " tool call(s)");
    request.messages.push_back(OllamaChatMessage{"assistant", message.content, calls});
    for (const auto& call : calls) {
      std::string text = execute(call);
      core::log_out("[Quor]   " + call.function.name + " \xE2\x86\x92 " + std::to_string(text.size()) + " bytes");
      request.messages.push_back(OllamaChatMessage{"tool", std::move(text), std::nullopt, call.function.name, call.id});
    }
  }
  return core::fail("Tool calling loop exceeded " + std::to_string(max_rounds) + " rounds");
}

}  // namespace quor::orchestrator
