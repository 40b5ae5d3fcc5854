#include "mcp/records.hpp"

namespace quor::mcp {

ordered_json to_json(const McpTool& tool) {
  ordered_json out = ordered_json::object();
  out["name"] = tool.name;
  out["description"] = tool.description ? ordered_json(*tool.description) : ordered_json(nullptr);
  out["inputSchema"] = tool.input_schema ? *tool.input_schema : ordered_json(nullptr);
  return out;
}

ordered_json to_json(const McpServerInfo& info) {
  ordered_json tools = ordered_json::array();
  for (const auto& tool : info.tools) tools.push_back(to_json(tool));
  ordered_json out = ordered_json::object();
  out["id"] = info.id;
  out["name"] = info.name;
  out["status"] = info.status;
  out["tools"] = std::move(tools);
  out["error"] = info.error ? ordered_json(*info.error) : ordered_json(nullptr);
  return out;
}

namespace {

// One tool from its three parts; nothing when a part breaks the rules.
std::optional<McpTool> tool_of(const ordered_json* name, const ordered_json* description, const ordered_json* schema) {
  if (!name || !name->is_string()) return std::nullopt;
  McpTool tool;
  tool.name = name->get<std::string>();
  if (description && !description->is_null()) {
    if (!description->is_string()) return std::nullopt;
    tool.description = description->get<std::string>();
  }
  if (schema && !schema->is_null()) tool.input_schema = *schema;
  return tool;
}

const ordered_json* member(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<McpTool> read_tool(const ordered_json& entry) {
  if (entry.is_object())
    return tool_of(member(entry, "name"), member(entry, "description"), member(entry, "inputSchema"));
  if (entry.is_array() && entry.size() == 3) return tool_of(&entry[0], &entry[1], &entry[2]);
  return std::nullopt;
}

}  // namespace

std::vector<McpTool> read_tool_list(const ordered_json& value) {
  if (!value.is_array()) return {};
  std::vector<McpTool> tools;
  tools.reserve(value.size());
  for (const auto& entry : value) {
    auto tool = read_tool(entry);
    if (!tool) return {};
    tools.push_back(std::move(*tool));
  }
  return tools;
}

}  // namespace quor::mcp
