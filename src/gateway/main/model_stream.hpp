#pragma once
// The model stream behind "stream_chat": the chat request goes to the local inference server
// unchanged and the texts of its answer come back as a list, once the model has finished.
#include <functional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace quor::gateway {

inline constexpr const char* kModelChatUrl = "http://localhost:11434/api/chat";

// The failure of an answer that ended before its done line (the server went away mid-answer).
inline constexpr const char* kCutAnswerText = "Ollama stopped before the answer was complete";

// POSTs `args` as the JSON body; answers the non-empty `message.content` texts of the answer's
// lines in order, or "Ollama connection failed: <cause>" when the server cannot be reached.
// Blocks for the whole request (no time-out). A failed answer is an error (read_model_answer).
// When `caller_gone` is given and answers true as a piece of the answer arrives, the request is
// abandoned: nobody waits for the rest.
core::Result<std::vector<std::string>> stream_ollama(const json& args, const std::string& url = kModelChatUrl,
                                                     std::function<bool()> caller_gone = nullptr);

// The answer's texts, or its failure: the server's `error` text for a status outside 2xx or an
// error line, and kCutAnswerText for an answer without its done line.
core::Result<std::vector<std::string>> read_model_answer(long status, const std::string& body);

// The texts of an answer body: one JSON value a line (CR LF or LF); lines that are empty, not JSON,
// too deeply nested or without a non-empty `message.content` string are skipped.
std::vector<std::string> answer_texts(const std::string& body);

}  // namespace quor::gateway
