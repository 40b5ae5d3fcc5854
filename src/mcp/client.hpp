#pragma once
// The MCP client over standard input and output: connect a server and keep it (to remember its
// tools), or start one for a single tool call.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "mcp/records.hpp"

namespace quor::mcp {

// How long one conversation with a server may take, from the moment it starts to its last answer.
inline constexpr std::chrono::milliseconds kExchangeLimit{15000};

// One kept server. It owns the child: dropping the connection kills the server's process group
// and reaps it. After the handshake nothing more is written to or read from it.
struct McpConnection {
  std::string id;
  std::string name;
  std::vector<McpTool> tools;
  core::PipedChild server;
};

// The shared state of the MCP commands: kept servers by id.
struct McpState {
  core::Guarded<std::map<std::string, McpConnection>> connections;
};

std::shared_ptr<McpState> new_state();

// The server's environment overlay: the entries whose value is not empty (an empty one leaves the
// inherited value in place).
std::map<std::string, std::string> server_env(const std::optional<std::map<std::string, std::string>>& env);

// Starts the server, runs initialize / initialized / tools/list and keeps it under `id`. An id
// that is already kept answers that connection without starting anything.
core::Result<McpServerInfo> mcp_connect(McpState& state, const std::string& id, const std::string& name,
                                  const std::string& command, const std::vector<std::string>& args,
                                  const std::optional<std::map<std::string, std::string>>& env,
                                  std::chrono::milliseconds limit = kExchangeLimit);

// Starts the server for one tools/call and ends it again. Answers {"text": joined text items}
// when the result has a content array, else the result unchanged; a result marked isError and an
// error answer fail with "MCP tool error: ...".
core::Result<ordered_json> mcp_call_tool_direct(const std::string& command, const std::vector<std::string>& args,
                                          const std::optional<std::map<std::string, std::string>>& env,
                                          const std::string& tool_name, const json& arguments,
                                          std::chrono::milliseconds limit = kExchangeLimit);

}  // namespace quor::mcp
