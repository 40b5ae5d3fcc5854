#pragma once
// The relay's own model call: one request to the main inference server, answered whole.
#include <chrono>
#include <string>

#include "core/expected.hpp"
#include "core/inference.hpp"
#include "core/json.hpp"

namespace quor::relay {

inline constexpr std::chrono::milliseconds kOllamaGenerateTimeout{30000};

// One non-streamed request to the main inference server's /api/generate; the whole JSON answer.
core::Result<json> ollama_generate(const core::InferenceServer& server, const std::string& model,
                                   const std::string& system, const std::string& prompt,
                                   std::chrono::milliseconds timeout = kOllamaGenerateTimeout);

}  // namespace quor::relay
