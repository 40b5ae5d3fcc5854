// The client against real MCP servers from npm (tests/mcp/servers, installed by scripts/setup),
// started with node.
#include "mcp_fixture.hpp"

namespace quor::mcp::testing {
namespace {

// The entry script of an installed server package; fails the test (not skips it) when setup has
// not installed the servers, so a missing install cannot pass for a working client.
std::string server_entry(const std::string& package) {
  fs::path entry = fs::path(QUOR_MCP_TEST_DIR) / "servers/node_modules/@modelcontextprotocol" / package / "dist/index.js";
  if (!fs::is_regular_file(entry)) {
    ADD_FAILURE() << "the MCP test server " << package << " is not installed (" << entry.string()
                  << " is missing): run scripts/setup, which installs tests/mcp/servers with npm ci";
    return {};
  }
  return entry.string();
}

// A real server starts through node, which a loaded machine or a sanitizer build makes slow: these
// tests give the exchanges a longer limit than the application's 15 s, as its setting allows.
class RealServers : public McpRows {
 protected:
  RealServers() : McpRows(testkit::wait_limit(std::chrono::seconds(60))) {}
};

TEST_F(RealServers, FilesystemServer) {
  std::string entry = server_entry("server-filesystem");
  ASSERT_FALSE(entry.empty());
  testkit::TempDir folder;
  testkit::write_file(folder.path() / "a.txt", "hello world\n");
  const json connect = {{"id", "fs"}, {"name", "Files"}, {"command", "node"}, {"args", {entry, folder.path().string()}}};

  auto info = call("mcp_connect", connect);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["id"], "fs");
  EXPECT_EQ((*info)["name"], "Files");
  EXPECT_EQ((*info)["status"], "connected");
  EXPECT_TRUE((*info)["error"].is_null());
  const auto& tools = (*info)["tools"];
  ASSERT_TRUE(tools.is_array());
  std::set<std::string> names;
  for (const auto& tool : tools) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : tool.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"})) << tool.dump();
    EXPECT_TRUE(tool["description"].is_string()) << tool.dump();
    EXPECT_EQ(tool["inputSchema"]["type"], "object") << tool.dump();
    names.insert(tool["name"].get<std::string>());
  }
  EXPECT_TRUE(names.count("read_text_file")) << tools.dump();
  EXPECT_TRUE(names.count("list_directory")) << tools.dump();
  const auto kept = own_children();
  ASSERT_EQ(kept.size(), 1u);

  // The same id again: the kept connection, and no second process.
  auto again = call("mcp_connect", connect);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump(), info->dump());
  EXPECT_EQ(own_children(), kept);

  const json read_args = {{"command", "node"}, {"args", {entry, folder.path().string()}}, {"toolName", "read_text_file"}};
  json inside = read_args;
  inside["arguments"] = {{"path", (folder.path() / "a.txt").string()}};
  auto text = call("mcp_call_tool_direct", inside);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(json(*text), (json{{"text", "hello world\n"}}));

  json outside = read_args;
  outside["arguments"] = {{"path", "/etc/hostname"}};
  std::string refused = error_of("mcp_call_tool_direct", outside);
  EXPECT_EQ(refused.rfind("MCP tool error: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("/etc/hostname"), std::string::npos) << refused;
  // The single-call servers are gone; the kept one still runs.
  EXPECT_EQ(own_children(), kept);

  auto gone = call("mcp_disconnect", {{"serverId", "fs"}});
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(json(*gone), "Disconnected from fs");
  EXPECT_EQ(error_of("mcp_disconnect", {{"serverId", "fs"}}), "Not connected");
  EXPECT_EQ(servers(), json::array());
  EXPECT_TRUE(own_children().empty());
  EXPECT_EQ(process_state(kept[0]), 0);
}

TEST_F(RealServers, EverythingServer) {
  std::string entry = server_entry("server-everything");
  ASSERT_FALSE(entry.empty());
  auto info = call("mcp_connect", {{"id", "every"}, {"name", "Everything"}, {"command", "node"}, {"args", {entry}}});
  ASSERT_TRUE(info) << info.error();
  std::set<std::string> names;
  for (const auto& tool : (*info)["tools"]) names.insert(tool["name"].get<std::string>());
  EXPECT_TRUE(names.count("echo")) << (*info)["tools"].dump();
  EXPECT_GE(names.size(), 3u);

  auto echoed = call("mcp_call_tool_direct", {{"command", "node"}, {"args", {entry}}, {"toolName", "echo"},
                                              {"arguments", {{"message", "hi"}}}});
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(json(*echoed), (json{{"text", "Echo: hi"}}));

  ASSERT_TRUE(call("mcp_disconnect", {{"serverId", "every"}}));
  EXPECT_TRUE(own_children().empty());
}

// A server built on the SDK that pages its tool list two tools at a time: the whole list is read,
// in order; a cursor that never ends, or a page the server refuses, leaves no tools (all or nothing).
TEST_F(RealServers, PagedToolListIsReadWhole) {
  const fs::path sdk = fs::path(QUOR_MCP_TEST_DIR) / "servers/node_modules/@modelcontextprotocol/sdk/package.json";
  ASSERT_TRUE(fs::is_regular_file(sdk)) << "the MCP SDK is not installed (" << sdk.string() << "): run scripts/setup";
  const std::string script = (fs::path(QUOR_MCP_TEST_DIR) / "servers/paging_server.mjs").string();
  struct Case {
    std::string mode;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"6", {"tool_1", "tool_2", "tool_3", "tool_4", "tool_5", "tool_6"}},
      {"5", {"tool_1", "tool_2", "tool_3", "tool_4", "tool_5"}},
      {"endless", {}},
      {"fail-second", {}},
  };
  for (const auto& c : cases) {
    const std::string id = "paged-" + c.mode;
    auto info = call("mcp_connect", {{"id", id}, {"name", "Paged"}, {"command", "node"}, {"args", {script, c.mode}}});
    ASSERT_TRUE(info) << c.mode << ": " << info.error();
    EXPECT_EQ((*info)["status"], "connected") << c.mode;
    std::vector<std::string> names;
    for (const auto& tool : (*info)["tools"]) names.push_back(tool["name"].get<std::string>());
    EXPECT_EQ(names, c.names) << c.mode;
    ASSERT_TRUE(call("mcp_disconnect", {{"serverId", id}}));
  }
  EXPECT_TRUE(own_children().empty());
}

}  // namespace
}  // namespace quor::mcp::testing
