// The client against a scriptable fake server (fake_server.mjs), through the command rows.
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/json_read.hpp"
#include "mcp_fixture.hpp"

namespace quor::mcp::testing {
namespace {

using namespace std::chrono_literals;

const std::string kFake = std::string(QUOR_MCP_TEST_DIR) + "/fake_server.mjs";

const std::string kInitLine =
    R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"Quor","version":"1.0.0"},"protocolVersion":"2025-06-18"}})";
const std::string kInitializedLine = R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})";
const std::string kListLine = R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})";

const json kDefaultTools = json::parse(R"([
  {"name":"probe","description":"unset","inputSchema":{"type":"object"}},
  {"name":"second","description":"the other tool","inputSchema":{"type":"object","properties":{}}}])");

class FakeServer : public McpRows {
 protected:
  explicit FakeServer(std::chrono::milliseconds limit = testkit::wait_limit(10s)) : McpRows(limit) {}

  // The fake's environment: its log and pid files, then the case's own settings.
  json env(json extra = json::object()) {
    extra["QUOR_FAKE_MCP_LOG"] = log_.string();
    extra["QUOR_FAKE_MCP_PIDS"] = pids_.string();
    return extra;
  }
  json connect_args(const std::string& id, json extra = json::object(), const std::string& name = "Fake") {
    return json{{"id", id}, {"name", name}, {"command", "node"}, {"args", {kFake}}, {"env", env(std::move(extra))}};
  }
  json direct_args(json extra = json::object(), json arguments = json::object()) {
    return json{{"command", "node"}, {"args", {kFake}}, {"env", env(std::move(extra))}, {"toolName", "probe"},
                {"arguments", std::move(arguments)}};
  }
  std::vector<std::string> received() { return lines_of(log_); }
  std::vector<int> started() {
    std::vector<int> pids;
    for (const auto& line : lines_of(pids_)) pids.push_back(std::stoi(line));
    return pids;
  }
  // Every fake server started so far is gone: killed and reaped, not left as a zombie.
  void expect_all_gone(const std::string& label) {
    for (int pid : started()) EXPECT_EQ(process_state(pid), 0) << label << ": server " << pid << " remains";
  }

  testkit::TempDir dir_;
  fs::path log_ = dir_.path() / "received";
  fs::path pids_ = dir_.path() / "pids";
};

std::string deep_json(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(FakeServer, ConnectSendsExactlyTheThreeOpeningLines) {
  auto info = call("mcp_connect", connect_args("f"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(received(), (std::vector<std::string>{kInitLine, kInitializedLine, kListLine}));
  // Keys in record order: the server info's, and each tool's name, description, inputSchema.
  EXPECT_EQ(info->dump(),
            R"({"id":"f","name":"Fake","status":"connected","tools":[)"
            R"({"name":"probe","description":"unset","inputSchema":{"type":"object"}},)"
            R"({"name":"second","description":"the other tool","inputSchema":{"type":"object","properties":{}}}],"error":null})");
}

TEST_F(FakeServer, DirectCallSendsTheOpeningLinesAndTheCallWithSortedKeys) {
  auto answer = call("mcp_call_tool_direct", direct_args({}, json::parse(R"({"b":"x","a":{"d":1,"c":2}})")));
  ASSERT_TRUE(answer) << answer.error();
  const std::string call_line =
      R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"a":{"c":2,"d":1},"b":"x"},"name":"probe"}})";
  EXPECT_EQ(received(), (std::vector<std::string>{kInitLine, kInitializedLine, call_line}));
  // The fake echoes the call's params as its text.
  EXPECT_EQ(json(*answer), (json{{"text", R"({"arguments":{"a":{"c":2,"d":1},"b":"x"},"name":"probe"})"}}));
  expect_all_gone("after the call");
}

TEST_F(FakeServer, ConnectReadsTheToolListAsTheServerGivesIt) {
  struct Case {
    const char* label;
    json env;
    json tools;
  };
  const Case cases[] = {
      {"default list", json::object(), kDefaultTools},
      {"one tool without name", {{"QUOR_FAKE_MCP_LIST", R"({"result":{"tools":[{"name":"a"},{"description":"x"}]}})"}},
       json::array()},
      {"bare tool", {{"QUOR_FAKE_MCP_LIST", R"({"result":{"tools":[{"name":"bare"}]}})"}},
       json::parse(R"([{"name":"bare","description":null,"inputSchema":null}])")},
      {"error answer", {{"QUOR_FAKE_MCP_LIST", R"({"error":{"code":-32601,"message":"no tools"}})"}}, json::array()},
      {"result without tools", {{"QUOR_FAKE_MCP_LIST", R"({"result":{}})"}}, json::array()},
      {"tools not a list", {{"QUOR_FAKE_MCP_LIST", R"({"result":{"tools":{"name":"a"}}})"}}, json::array()},
      // Servers that speak first: notifications are skipped, their requests answered.
      {"notification before the list",
       {{"QUOR_FAKE_MCP_LIST_BEFORE", "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n"}},
       kDefaultTools},
      {"notification before initialize",
       {{"QUOR_FAKE_MCP_INIT_BEFORE", "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{}}\n"}},
       kDefaultTools},
      {"chatty standard error", {{"QUOR_FAKE_MCP_STDERR", "4194304"}}, kDefaultTools},
      {"answer without a final line feed, then the end",
       {{"QUOR_FAKE_MCP_LIST_RAW", R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"last"}]}})"},
        {"QUOR_FAKE_MCP_LIST_END", "1"}},
       json::parse(R"([{"name":"last","description":null,"inputSchema":null}])")},
  };
  for (const auto& c : cases) {
    std::string id = std::string("s-") + c.label;
    auto info = call("mcp_connect", connect_args(id, c.env));
    ASSERT_TRUE(info) << c.label << ": " << info.error();
    EXPECT_EQ(json((*info)["tools"]), c.tools) << c.label;
    auto listed = call("mcp_list_tools", {{"serverId", id}});
    ASSERT_TRUE(listed) << c.label << ": " << listed.error();
    EXPECT_EQ(json(*listed), c.tools) << c.label;
  }
}

TEST_F(FakeServer, ToolsKeepTheServersOrderAndKeyOrder) {
  auto info = call("mcp_connect",
                   connect_args("o", {{"QUOR_FAKE_MCP_LIST",
                                       R"({"result":{"tools":[{"title":"x","name":"z","inputSchema":{"b":1,"a":2}},{"name":"a"}]}})"}}));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["tools"].dump(),
            R"([{"name":"z","description":null,"inputSchema":{"b":1,"a":2}},{"name":"a","description":null,"inputSchema":null}])");
}

TEST_F(FakeServer, ServerRequestsWhileWaitingAreAnswered) {
  const std::string requests =
      "{\"jsonrpc\":\"2.0\",\"id\":\"srv-1\",\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"roots/list\",\"params\":{}}\n";
  auto info = call("mcp_connect", connect_args("p", {{"QUOR_FAKE_MCP_INIT_BEFORE", requests}}));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(json((*info)["tools"]), kDefaultTools);
  EXPECT_EQ(received(), (std::vector<std::string>{
                            kInitLine,
                            R"({"id":"srv-1","jsonrpc":"2.0","result":{}})",
                            R"({"error":{"code":-32601,"message":"Method not found"},"id":7,"jsonrpc":"2.0"})",
                            kInitializedLine,
                            kListLine,
                        }));
}

TEST_F(FakeServer, FailedConnectsAnswerTheirTextAndLeaveNoServer) {
  const std::string not_json = "this is not json";
  const std::string deep = deep_json(300);
  struct Case {
    const char* label;
    json env;
    std::string error;
  };
  const Case cases[] = {
      {"initialize answered with an error", {{"QUOR_FAKE_MCP_INIT", R"({"error":{"code":-1,"message":"no"}})"}},
       "MCP initialize error: no (code -1)"},
      {"initialize answered without result or method", {{"QUOR_FAKE_MCP_INIT_RAW", "{\"jsonrpc\":\"2.0\",\"id\":1}\n"}},
       "No result in initialize response"},
      {"initialize answered with a value that is not an object", {{"QUOR_FAKE_MCP_INIT_RAW", "[1,2]\n"}},
       "No result in initialize response"},
      {"a line that is not JSON", {{"QUOR_FAKE_MCP_INIT_RAW", "  " + not_json + "\t\n"}},
       "Parse error: " + core::parse_json("  " + not_json + "\t\n").error() + " (line: " + not_json + ")"},
      {"a line nested too deep", {{"QUOR_FAKE_MCP_INIT_RAW", deep + "\n"}},
       "Parse error: " + core::too_deep_cause() + " (line: " + deep + ")"},
      {"a server that exits at once", {{"QUOR_FAKE_MCP_EXIT", "1"}}, "Server closed connection"},
      {"a server that exits after initialize", {{"QUOR_FAKE_MCP_INIT_END", "1"}}, "Server closed connection"},
      {"a line past 16 MiB", {{"QUOR_FAKE_MCP_FLOOD", std::to_string((16 << 20) + 1)}},
       "Read error: line longer than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("mcp_connect", connect_args("bad", c.env)), c.error) << c.label;
    EXPECT_EQ(servers(), json::array()) << c.label;
    expect_all_gone(c.label);
  }
  EXPECT_EQ(error_of("mcp_connect", {{"id", "x"}, {"name", "Gone"}, {"command", "quor-no-such-mcp-server"}, {"args", {"a"}}}),
            "Failed to start MCP server 'Gone': No such file or directory (os error 2). Make sure "
            "'quor-no-such-mcp-server' is installed.");
  EXPECT_EQ(servers(), json::array());
}

TEST_F(FakeServer, AKeptIdAnswersItsConnectionWithoutANewServer) {
  auto first = call("mcp_connect", connect_args("fs"));
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(started().size(), 1u);
  // Another name, another program: neither is used for a kept id.
  auto second = call("mcp_connect", {{"id", "fs"}, {"name", "Other"}, {"command", "quor-no-such-mcp-server"}, {"args", json::array()}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->dump(), first->dump());
  EXPECT_EQ(started().size(), 1u);
  EXPECT_EQ(own_children().size(), 1u);
  EXPECT_EQ(received().size(), 3u);
}

TEST_F(FakeServer, OverlappingConnectsWithOneIdKeepOneServer) {
  // Both answers to initialize wait, so both calls have started their server before either is kept.
  const json args = connect_args("dup", {{"QUOR_FAKE_MCP_INIT_DELAY", "600"}});
  core::CommandResult first, second;
  std::thread other([&] { second = call("mcp_connect", args); });
  first = call("mcp_connect", args);
  other.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(started().size(), 2u) << "the two connects did not overlap";
  EXPECT_EQ(servers().size(), 1u);
  // The replaced server was killed and reaped; the kept one runs.
  std::size_t running = 0;
  for (int pid : started()) running += process_state(pid) != 0;
  EXPECT_EQ(running, 1u);
  EXPECT_EQ(own_children().size(), 1u);
}

TEST_F(FakeServer, ListCallAndDisconnectTheKeptServers) {
  EXPECT_EQ(servers(), json::array());
  EXPECT_EQ(error_of("mcp_list_tools", {{"serverId", "a"}}), "Server 'a' not connected");
  EXPECT_EQ(error_of("mcp_call_tool", {{"serverId", "a"}, {"toolName", "probe"}, {"arguments", json::object()}}),
            "Server 'a' not connected. Connect it first.");

  ASSERT_TRUE(call("mcp_connect", connect_args("a", {}, "Alpha")));
  ASSERT_TRUE(call("mcp_connect", connect_args("b", {{"QUOR_FAKE_MCP_LIST", R"({"result":{"tools":[]}})"}}, "Beta")));
  auto listed = servers();
  ASSERT_EQ(listed.size(), 2u);
  std::map<std::string, json> by_id;
  for (const auto& s : listed) by_id[s["id"].get<std::string>()] = s;
  EXPECT_EQ(by_id["a"], (json{{"id", "a"}, {"name", "Alpha"}, {"status", "connected"}, {"tools", kDefaultTools}, {"error", nullptr}}));
  EXPECT_EQ(by_id["b"], (json{{"id", "b"}, {"name", "Beta"}, {"status", "connected"}, {"tools", json::array()}, {"error", nullptr}}));
  EXPECT_EQ(json(*call("mcp_list_tools", {{"serverId", "b"}})), json::array());
  EXPECT_EQ(error_of("mcp_call_tool", {{"serverId", "a"}, {"toolName", "probe"}, {"arguments", json::object()}}),
            "Use mcp_call_tool_direct with the server's command and args for tool execution.");
  // The kept servers are still running: nothing more was said to them.
  ASSERT_EQ(started().size(), 2u);
  for (int pid : started()) EXPECT_NE(process_state(pid), 0);

  auto gone = call("mcp_disconnect", {{"serverId", "a"}});
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(json(*gone), "Disconnected from a");
  EXPECT_EQ(process_state(started()[0]), 0) << "the disconnected server was not reaped";
  EXPECT_NE(process_state(started()[1]), 0);
  EXPECT_EQ(error_of("mcp_disconnect", {{"serverId", "a"}}), "Not connected");
  ASSERT_EQ(servers().size(), 1u);
  EXPECT_EQ(servers()[0]["id"], "b");
}

TEST_F(FakeServer, EnvironmentEntriesWithEmptyValuesAreSkipped) {
  ::setenv("QUOR_FAKE_MCP_PROBE", "inherited", 1);
  struct Case {
    json env;  // null: the key is sent as null
    std::string probe;
  };
  const Case cases[] = {
      {json{{"QUOR_FAKE_MCP_PROBE", "given"}}, "given"},
      {json{{"QUOR_FAKE_MCP_PROBE", ""}}, "inherited"},
      {json(nullptr), "inherited"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "e" + std::to_string(n++);
    json args = connect_args(id, c.env.is_null() ? json::object() : c.env);
    if (c.env.is_null()) args["env"] = nullptr;
    auto info = call("mcp_connect", args);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["tools"][0]["description"], c.probe) << c.env.dump();
  }
  ::unsetenv("QUOR_FAKE_MCP_PROBE");
}

TEST_F(FakeServer, DirectCallAnswersFromTheToolsResult) {
  struct Case {
    const char* label;
    json env;
    json value;         // the answer when it succeeds
    std::string error;  // the error text when it fails
  };
  const Case cases[] = {
      {"text items joined, others skipped",
       {{"QUOR_FAKE_MCP_CALL",
         R"({"result":{"content":[{"type":"text","text":"a"},{"type":"image","data":"AA==","mimeType":"image/png"},{"type":"text","text":"b"}]}})"}},
       {{"text", "a\nb"}}, ""},
      {"content without text items", {{"QUOR_FAKE_MCP_CALL", R"({"result":{"content":[]}})"}}, {{"text", ""}}, ""},
      {"result without content comes back unchanged", {{"QUOR_FAKE_MCP_CALL", R"({"result":{"value":5,"list":[1,"x"]}})"}},
       {{"value", 5}, {"list", {1, "x"}}}, ""},
      {"content that is not a list", {{"QUOR_FAKE_MCP_CALL", R"({"result":{"content":"plain"}})"}},
       {{"content", "plain"}}, ""},
      {"a result wins over an error", {{"QUOR_FAKE_MCP_CALL", R"({"result":{"ok":true},"error":{"message":"x"}})"}},
       {{"ok", true}}, ""},
      {"isError false is a success",
       {{"QUOR_FAKE_MCP_CALL", R"({"result":{"isError":false,"content":[{"type":"text","text":"fine"}]}})"}},
       {{"text", "fine"}}, ""},
      {"error with a message", {{"QUOR_FAKE_MCP_CALL", R"({"error":{"code":-32000,"message":"bad"}})"}}, nullptr,
       "MCP tool error: bad"},
      {"error without message", {{"QUOR_FAKE_MCP_CALL", R"({"error":{"code":-32000}})"}}, nullptr,
       "MCP tool error: Unknown error"},
      {"error whose message is not text", {{"QUOR_FAKE_MCP_CALL", R"({"error":{"message":5}})"}}, nullptr,
       "MCP tool error: Unknown error"},
      {"neither result nor error", {{"QUOR_FAKE_MCP_CALL", R"({})"}}, nullptr, "MCP tool error: Unknown error"},
      {"a failed tool's text is the error",
       {{"QUOR_FAKE_MCP_CALL",
         R"({"result":{"isError":true,"content":[{"type":"text","text":"denied"},{"type":"text","text":"twice"}]}})"}},
       nullptr, "MCP tool error: denied\ntwice"},
      {"a failed tool without text", {{"QUOR_FAKE_MCP_CALL", R"({"result":{"isError":true}})"}}, nullptr,
       "MCP tool error: Unknown error"},
      {"a ping before the answer",
       {{"QUOR_FAKE_MCP_CALL_BEFORE", "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n"},
        {"QUOR_FAKE_MCP_CALL", R"({"result":{"content":[{"type":"text","text":"after ping"}]}})"}},
       {{"text", "after ping"}}, ""},
      {"initialize answered with an error calls nothing", {{"QUOR_FAKE_MCP_INIT", R"({"error":{"message":"x"}})"}},
       nullptr, "MCP initialize error: x"},
      {"a server that exits at once", {{"QUOR_FAKE_MCP_EXIT", "1"}}, nullptr, "Server closed connection"},
      {"a line that is not JSON", {{"QUOR_FAKE_MCP_CALL_RAW", "oops\n"}}, nullptr,
       "Parse error: " + core::parse_json("oops").error() + " (line: oops)"},
  };
  for (const auto& c : cases) {
    auto answer = call("mcp_call_tool_direct", direct_args(c.env));
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << c.label << ": " << answer.error();
      EXPECT_EQ(json(*answer), c.value) << c.label;
    } else {
      ASSERT_FALSE(answer) << c.label << ": " << answer->dump();
      EXPECT_EQ(answer.error(), c.error) << c.label;
    }
    expect_all_gone(c.label);
  }
  EXPECT_EQ(error_of("mcp_call_tool_direct", {{"command", "quor-no-such-mcp-server"}, {"args", json::array()},
                                               {"toolName", "t"}, {"arguments", json::object()}}),
            "Spawn error: No such file or directory (os error 2)");
  EXPECT_EQ(servers(), json::array());
}

// A server as strict as the protocol (strict_server.mjs) that refuses to open the session.
class StrictServer : public McpRows {
 protected:
  json server(const std::optional<json>& refusal) {
    json env = {{"STRICT_MCP_LOG", log_.string()}, {"STRICT_MCP_PIDS", pids_.string()}};
    if (refusal) env["STRICT_MCP_REFUSE"] = refusal->dump();
    return json{{"command", "node"}, {"args", {std::string(QUOR_MCP_TEST_DIR) + "/strict_server.mjs"}}, {"env", env}};
  }
  json connect_args(const std::string& id, const std::optional<json>& refusal) {
    json args = server(refusal);
    args["id"] = id;
    args["name"] = "Strict";
    return args;
  }
  json direct_args(const std::optional<json>& refusal) {
    json args = server(refusal);
    args["toolName"] = "echo";
    args["arguments"] = {{"text", "hello"}};
    return args;
  }
  std::vector<std::string> received() { return lines_of(log_); }
  void expect_all_gone(const std::string& label) {
    for (const auto& line : lines_of(pids_)) EXPECT_EQ(process_state(std::stoi(line)), 0) << label << ": server " << line << " remains";
  }

  testkit::TempDir dir_;
  fs::path log_ = dir_.path() / "received";
  fs::path pids_ = dir_.path() / "pids";
};

TEST_F(StrictServer, OpensTheSessionAndCallsWhenInitializeSucceeds) {
  auto info = call("mcp_connect", connect_args("s", std::nullopt));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["tools"][0]["name"], "echo");
  auto answer = call("mcp_call_tool_direct", direct_args(std::nullopt));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json(*answer), json({{"text", "hello"}}));
}

TEST_F(StrictServer, ARefusedInitializeIsReportedWithTheServersWordsAndNothingMoreIsSent) {
  struct Case {
    const char* label;
    json refusal;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the protocol's own example",
       {{"code", -32602}, {"message", "Unsupported protocol version"}, {"data", {{"supported", {"2024-11-05"}}, {"requested", "2025-06-18"}}}},
       "MCP initialize error: Unsupported protocol version (code -32602)"},
      {"a server-defined code", {{"code", -32000}, {"message", "Licence expired"}}, "MCP initialize error: Licence expired (code -32000)"},
      {"no message", {{"code", -32603}}, "MCP initialize error: Unknown error (code -32603)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(log_);
    EXPECT_EQ(error_of("mcp_connect", connect_args("s", c.refusal)), c.error);
    EXPECT_EQ(received(), std::vector<std::string>{kInitLine}) << "no notification, no tools/list after a refusal";
    EXPECT_EQ(servers(), json::array());
    fs::remove(log_);
    EXPECT_EQ(error_of("mcp_call_tool_direct", direct_args(c.refusal)), c.error);
    EXPECT_EQ(received(), std::vector<std::string>{kInitLine}) << "no tools/call after a refusal";
    expect_all_gone(c.label);
  }
}

// An answer to initialize with no result opens no session, whichever row started it: nothing
// follows the initialize line, neither the notification nor a list or a call.
TEST_F(FakeServer, AnInitializeAnswerWithoutAResultEndsBothConversationsThere) {
  struct Case {
    const char* label;
    std::string line;  // the fake's whole answer to initialize
    std::string error;
  };
  const Case cases[] = {
      {"neither result nor error", "{\"jsonrpc\":\"2.0\",\"id\":1}\n", "No result in initialize response"},
      {"an answer that is not an object", "[1,2]\n", "No result in initialize response"},
      {"an error beside no result", "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32603,\"message\":\"down\"}}\n",
       "MCP initialize error: down (code -32603)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const json script = {{"QUOR_FAKE_MCP_INIT_RAW", c.line}};
    fs::remove(log_);
    EXPECT_EQ(error_of("mcp_connect", connect_args("none", script)), c.error);
    EXPECT_EQ(received(), std::vector<std::string>{kInitLine});
    fs::remove(log_);
    EXPECT_EQ(error_of("mcp_call_tool_direct", direct_args(script)), c.error);
    EXPECT_EQ(received(), std::vector<std::string>{kInitLine});
    expect_all_gone(c.label);
  }
  EXPECT_EQ(servers(), json::array());
}

TEST_F(FakeServer, APoisonedStateFailsEveryRowThatUsesIt) {
  try {
    (void)state_->connections.with([](auto&) -> int { throw std::runtime_error("a task failed inside"); });
  } catch (const std::runtime_error&) {
  }
  const std::pair<const char*, json> calls[] = {
      {"mcp_connect", connect_args("x")},
      {"mcp_list_tools", {{"serverId", "x"}}},
      {"mcp_list_servers", json::object()},
      {"mcp_call_tool", {{"serverId", "x"}, {"toolName", "t"}, {"arguments", json::object()}}},
      {"mcp_disconnect", {{"serverId", "x"}}},
  };
  for (const auto& [name, args] : calls)
    EXPECT_EQ(error_of(name, args), "poisoned lock: another task failed inside") << name;
  EXPECT_TRUE(started().empty()) << "a poisoned state must not start a server";
}

// A server that never answers: the limit is shortened, and the conversation must neither outlive
// it nor leave the server or a waiting thread behind.
class SilentServer : public FakeServer {
 protected:
  SilentServer() : FakeServer(400ms) {}
};

TEST_F(SilentServer, TimesOutAndLeavesNothingBehind) {
  struct Case {
    const char* row;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"mcp_connect", connect_args("slow", {{"QUOR_FAKE_MCP_SILENT", "1"}}, "Slow"),
       "MCP server 'Slow' initialization timed out after 15s — the server may be slow to start"},
      // Half a line, and then nothing.
      {"mcp_connect", connect_args("slow", {{"QUOR_FAKE_MCP_LIST_RAW", "{\"partial\":"}}, "Slow"),
       "MCP server 'Slow' initialization timed out after 15s — the server may be slow to start"},
      {"mcp_call_tool_direct", direct_args({{"QUOR_FAKE_MCP_SILENT", "1"}}),
       "MCP tool call timed out after 15s — server may be slow to start"},
      // A notification is no answer: the wait goes on, but not past its limit.
      {"mcp_call_tool_direct", direct_args({{"QUOR_FAKE_MCP_CALL_RAW", "{\"jsonrpc\":\"2.0\",\"method\":\"m\"}\n"}}),
       "MCP tool call timed out after 15s — server may be slow to start"},
      // Nor may notifications without end.
      {"mcp_call_tool_direct", direct_args({{"QUOR_FAKE_MCP_CHATTER", "1"}}),
       "MCP tool call timed out after 15s — server may be slow to start"},
  };
  for (const auto& c : cases) {
    const std::size_t threads = own_thread_count();
    auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(c.row, c.args), c.error) << c.row;
    auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(took, 400ms) << c.row;
    // The server never answers, so ending at all shows the limit holds; the margin is for a busy machine.
    EXPECT_LT(took, 60s) << c.row;
    EXPECT_TRUE(own_children().empty()) << c.row << ": a server process remains";
    EXPECT_EQ(own_thread_count(), threads) << c.row << ": a thread was left behind";
    expect_all_gone(c.row);
  }
  EXPECT_EQ(servers(), json::array());
}

}  // namespace
}  // namespace quor::mcp::testing
