#include "mcp/records.hpp"

namespace quor::mcp {

ordered_json to_json(const McpTool& tool) { return core::write_record(tool); }

ordered_json to_json(const McpServerInfo& info) { return core::write_record(info); }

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
