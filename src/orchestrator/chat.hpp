#pragma once
// The backend's own client of the local inference server's chat endpoint, and the records it
// writes and reads. Requests always go to the main server of the record the caller hands in, never
// streamed, naming the model the server's list gives ("gemma4" when it has it; core::ModelChoice).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/inference.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"

namespace quor::orchestrator {

// The preferred name; a request names the installed model the server's list gives.
inline constexpr const char* OLLAMA_MODEL = "gemma4";
inline constexpr std::chrono::milliseconds kOllamaChatTimeout{120000};

struct OllamaToolCallFunction {
  std::string name;
  ordered_json arguments;  // kept exactly as the model gave it, key order included
};

struct OllamaToolCall {
  OllamaToolCallFunction function;
  std::optional<std::string> id = std::nullopt;  // the server's id of the call, when it gave one
};

struct OllamaChatMessage {
  std::string role;  // "system", "user", "assistant" or "tool"
  std::string content;
  std::optional<std::vector<OllamaToolCall>> tool_calls;
  // On a "tool" message: the call it answers, so two calls of one round are told apart.
  std::optional<std::string> tool_name = std::nullopt;
  std::optional<std::string> tool_call_id = std::nullopt;
};

struct OllamaOptions {
  float temperature = 0.7f;
  std::uint32_t num_ctx = 4096;
};

struct OllamaToolParams {
  std::string type = "object";
  ordered_json properties = ordered_json::object();
  std::vector<std::string> required;
};

struct OllamaToolFunction {
  std::string name;
  std::string description;
  OllamaToolParams parameters;
};

struct OllamaTool {
  std::string type = "function";
  OllamaToolFunction function;
};

struct OllamaChatRequest {
  std::string model = OLLAMA_MODEL;
  std::vector<OllamaChatMessage> messages;
  bool stream = false;
  std::optional<OllamaOptions> options;
  std::optional<std::vector<OllamaTool>> tools;
};

struct OllamaResponseMessage {
  std::string content;
  std::optional<std::vector<OllamaToolCall>> tool_calls;
};

struct OllamaChatResponse {
  std::optional<OllamaResponseMessage> message;
};

// JSON forms, keys in the order the server is sent them; an absent optional is left out.
QUOR_RECORD_FORM(OllamaToolCallFunction, core::field("name", &R::name), core::field("arguments", &R::arguments))
QUOR_RECORD_FORM(OllamaToolCall, core::omitted_when_empty("id", &R::id), core::field("function", &R::function))
QUOR_RECORD_FORM(OllamaChatMessage, core::field("role", &R::role), core::field("content", &R::content),
                 core::omitted_when_empty("tool_calls", &R::tool_calls),
                 core::omitted_when_empty("tool_name", &R::tool_name),
                 core::omitted_when_empty("tool_call_id", &R::tool_call_id))
QUOR_RECORD_FORM(OllamaOptions, core::field("temperature", &R::temperature), core::field("num_ctx", &R::num_ctx))
QUOR_RECORD_FORM(OllamaToolParams, core::field("type", &R::type), core::field("properties", &R::properties),
                 core::field("required", &R::required))
QUOR_RECORD_FORM(OllamaToolFunction, core::field("name", &R::name), core::field("description", &R::description),
                 core::field("parameters", &R::parameters))
QUOR_RECORD_FORM(OllamaTool, core::field("type", &R::type), core::field("function", &R::function))
QUOR_RECORD_FORM(OllamaChatRequest, core::field("model", &R::model), core::field("messages", &R::messages),
                 core::field("stream", &R::stream), core::omitted_when_empty("options", &R::options),
                 core::omitted_when_empty("tools", &R::tools))
ordered_json to_json(const OllamaToolCall& call);
ordered_json to_json(const OllamaChatMessage& message);
ordered_json to_json(const OllamaOptions& options);
ordered_json to_json(const OllamaTool& tool);
ordered_json to_json(const OllamaChatRequest& request);
// The request body as sent.
std::string request_body(const OllamaChatRequest& request);
// Reads a response body; the error is the reader's description.
core::Result<OllamaChatResponse> parse_chat_response(const std::string& body);

// Runs one tool call and answers its text; never fails.
using ToolExecutor = std::function<std::string(const OllamaToolCall&)>;

core::Result<std::string> ollama_chat(const core::InferenceServer& server, std::vector<OllamaChatMessage> messages, float temperature,
                                      std::uint32_t num_ctx);

// The tool loop: each tool call the model makes is run by `execute` (the six agent tools are
// native_tool_executor's), its text sent back. Blocks the calling thread for the whole loop.
core::Result<std::string> ollama_chat_with_tools(const core::InferenceServer& server,
                                                 std::vector<OllamaChatMessage> messages, unsigned max_rounds,
                                                 float temperature, std::uint32_t num_ctx,
                                                 const ToolExecutor& execute);

}  // namespace quor::orchestrator
