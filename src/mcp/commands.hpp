#pragma once
#include <chrono>
#include <vector>

#include "core/command.hpp"
#include "mcp/client.hpp"

namespace quor::mcp {

// The six MCP rows. `limit` bounds each conversation with a server (tests shorten it).
std::vector<core::CommandRow> mcp_commands(std::chrono::milliseconds limit = kExchangeLimit);

}  // namespace quor::mcp
