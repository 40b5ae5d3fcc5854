#pragma once
// The records the MCP commands answer: a server's tools as it reports them, and a kept server.
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/record_form.hpp"

namespace quor::mcp {

struct McpTool {
  std::string name;
  std::optional<std::string> description;
  std::optional<ordered_json> input_schema;  // any JSON value the server gave
};

// {"name", "description", "inputSchema"}, absent parts written as null.
QUOR_RECORD_FORM(McpTool, core::field("name", &R::name), core::field("description", &R::description),
                 core::field("inputSchema", &R::input_schema))
ordered_json to_json(const McpTool& tool);

struct McpServerInfo {
  std::string id;
  std::string name;
  std::string status = "connected";
  std::vector<McpTool> tools;
  std::optional<std::string> error;  // always written; null in every answer we make
};

// {"id", "name", "status", "tools", "error"}.
QUOR_RECORD_FORM(McpServerInfo, core::field("id", &R::id), core::field("name", &R::name),
                 core::field("status", &R::status), core::field("tools", &R::tools), core::field("error", &R::error))
ordered_json to_json(const McpServerInfo& info);

// A server's tool list, all or nothing: a value that is not an array, or any entry that is
// neither a tool object (text `name`, optional text `description`, optional `inputSchema`) nor an
// array of exactly those three, gives the empty list. Other keys of a tool object are ignored.
std::vector<McpTool> read_tool_list(const ordered_json& value);

}  // namespace quor::mcp
