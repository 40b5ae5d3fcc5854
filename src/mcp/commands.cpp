#include "mcp/commands.hpp"

#include "core/log.hpp"

namespace quor::mcp {

std::vector<core::CommandRow> mcp_commands(std::chrono::milliseconds limit) {
  using namespace core;
  const auto A = Mode::Async;
  auto mcp = [] { return state<McpState>("McpState"); };
  using TextMap = std::map<std::string, std::string>;
  return {
      command("mcp_connect", A,
              params(mcp(), text("id"), text("name"), text("command"), text_list("args"), opt_text_map("env")),
              [limit](McpState& s, std::string id, std::string name, std::string command, std::vector<std::string> args,
                      std::optional<TextMap> env) { return mcp_connect(s, id, name, command, args, env, limit); }),
      command("mcp_call_tool_direct", A,
              params(text("command"), text_list("args"), opt_text_map("env"), text("tool_name"), any_json("arguments")),
              [limit](std::string command, std::vector<std::string> args, std::optional<TextMap> env,
                      std::string tool_name, json arguments) {
                return mcp_call_tool_direct(command, args, env, tool_name, arguments, limit);
              }),
      command("mcp_list_tools", A, params(mcp(), text("server_id")),
              [](McpState& s, std::string server_id) -> Result<std::vector<McpTool>> {
                auto tools = QUOR_TRY(s.connections.with([&](auto& connections) -> std::optional<std::vector<McpTool>> {
                  auto it = connections.find(server_id);
                  if (it == connections.end()) return std::nullopt;
                  return it->second.tools;
                }));
                if (!tools) return fail("Server '" + server_id + "' not connected");
                return std::move(*tools);
              }),
      command("mcp_list_servers", A, params(mcp()), [](McpState& s) -> Result<std::vector<McpServerInfo>> {
        return s.connections.with([](auto& connections) {
          std::vector<McpServerInfo> servers;
          servers.reserve(connections.size());
          for (const auto& [id, c] : connections)
            servers.push_back(McpServerInfo{id, c.name, "connected", c.tools, std::nullopt});
          return servers;
        });
      }),
      // Tools are called by starting their server afresh (mcp_call_tool_direct); a kept
      // connection only remembers the tools.
      command("mcp_call_tool", A, params(mcp(), text("server_id"), text("tool_name"), any_json("arguments")),
              [](McpState& s, std::string server_id, std::string, json) -> Status {
                const bool known =
                    QUOR_TRY(s.connections.with([&](auto& connections) { return connections.count(server_id) != 0; }));
                if (known) return fail("Use mcp_call_tool_direct with the server's command and args for tool execution.");
                return fail("Server '" + server_id + "' not connected. Connect it first.");
              }),
      command("mcp_disconnect", A, params(mcp(), text("server_id")), [](McpState& s, std::string server_id) -> Result<std::string> {
        const bool removed = QUOR_TRY(s.connections.with([&](auto& connections) {
          auto it = connections.find(server_id);
          if (it == connections.end()) return false;
          // SIGKILL cannot be caught, so reaping under the lock is short.
          it->second.server.kill_and_reap();
          connections.erase(it);
          log_out("[Quor MCP] Disconnected: " + server_id);
          return true;
        }));
        if (!removed) return fail("Not connected");
        return "Disconnected from " + server_id;
      }),
  };
}

}  // namespace quor::mcp
