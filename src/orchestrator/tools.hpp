#pragma once
// The six tools the backend's own agents may call, and the execution of one call. A call never
// fails: refusals and errors come back as the text the model reads.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "orchestrator/chat.hpp"

namespace quor::orchestrator {

inline constexpr std::size_t kReadFileCap = 10000;
inline constexpr std::size_t kListFilesCap = 3000;
inline constexpr std::size_t kSearchCodeCap = 5000;
inline constexpr std::size_t kRunCommandCap = 5000;
inline constexpr std::chrono::milliseconds kAgentCommandTimeout{30000};

std::vector<OllamaTool> quor_tool_definitions();

struct NativeToolOptions {
  std::chrono::milliseconds run_command_timeout = kAgentCommandTimeout;
  // What a leading "~/" stands for and where writes are confined; empty: there is no home.
  std::filesystem::path home;
};

std::string execute_native_tool_call(const OllamaToolCall& call, const NativeToolOptions& options);

// The six tools as the tool loop's executor.
ToolExecutor native_tool_executor(NativeToolOptions options);

}  // namespace quor::orchestrator
