#pragma once
// The model stream behind "stream_chat": the chat request goes to the local inference server
// unchanged and the texts of its answer come back as a list, once the model has finished.
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace quor::gateway {

inline constexpr const char* kModelChatUrl = "http://localhost:11434/api/chat";

// POSTs `args` as the JSON body; answers the non-empty `message.content` texts of the answer's
// lines in order, or "Ollama connection failed: <cause>" when the server cannot be reached.
// Blocks for the whole request (no time-out).
core::Result<std::vector<std::string>> stream_ollama(const json& args, const std::string& url = kModelChatUrl);

// The texts of an answer body: one JSON value a line (CR LF or LF); lines that are empty, not JSON,
// too deeply nested or without a non-empty `message.content` string are skipped.
std::vector<std::string> answer_texts(const std::string& body);

}  // namespace quor::gateway
