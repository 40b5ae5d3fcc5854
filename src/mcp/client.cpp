#include "mcp/client.hpp"

#include <iterator>
#include <optional>

#include "core/record_form.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "mcp/protocol.hpp"

namespace quor::mcp {

// A tool's result given as content parts: their texts, one a line.
struct ToolText {
  std::string text;
};
QUOR_RECORD_FORM(ToolText, core::field("text", &R::text))

namespace {

using Clock = core::PipedChild::Clock;

// Pages of one tool list read at most: a server whose cursor never ends cannot hold the handshake.
constexpr int kMaxToolPages = 100;

json initialize_params() {
  return json{{"capabilities", json::object()},
              {"clientInfo", {{"name", "Quor"}, {"version", "1.0.0"}}},
              {"protocolVersion", "2025-06-18"}};
}

const ordered_json* member(const ordered_json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The server's name from an initialize result, as the log line shows it: the JSON value when the
// server gave one, "(none)" when it did not.
std::string server_name_shown(const ordered_json& result) {
  const ordered_json* info = member(result, "serverInfo");
  const ordered_json* name = info ? member(*info, "name") : nullptr;
  return name ? name->dump() : "(none)";
}

// The server's refusal of initialize, as JSON-RPC gives it: its message and its code. The session
// was never opened, so nothing more is sent.
std::string initialize_error_text(const ordered_json& error) {
  const ordered_json* message = member(error, "message");
  const ordered_json* code = member(error, "code");
  std::string text = "MCP initialize error: ";
  text += message && message->is_string() ? message->get<std::string>() : std::string("Unknown error");
  if (code && code->is_number_integer()) text += " (code " + code->dump() + ")";
  return text;
}

// Opens the session, as both conversations start: initialize, then, only once its answer holds a
// result, the initialized notification. A refusal (an error and no result), or an answer with
// neither, ends the conversation there, with nothing more sent. Answers the initialize result.
Exchange<ordered_json> open_session(core::PipedChild& server, Clock::time_point deadline) {
  if (auto wrote = write_line(server, make_request(1, "initialize", initialize_params()), deadline); !wrote) {
    if (wrote.error().timed_out) return tl::unexpected(wrote.error());
    return exchange_fail("Write error: " + wrote.error().text);
  }
  ordered_json answer = QUOR_TRY(read_response(server, deadline));
  ordered_json* result = answer.is_object() && answer.contains("result") ? &answer["result"] : nullptr;
  if (!result) {
    if (const ordered_json* refused = member(answer, "error")) return exchange_fail(initialize_error_text(*refused));
    return exchange_fail("No result in initialize response");
  }
  QUOR_TRY(write_line(server, make_notification("notifications/initialized", json::object()), deadline));
  return std::move(*result);
}

// The connect conversation: the session opened, then tools/list.
Exchange<std::vector<McpTool>> mcp_handshake(const std::string& name, core::PipedChild& server, Clock::time_point deadline) {
  const ordered_json result = QUOR_TRY(open_session(server, deadline));
  core::log_out("[Quor MCP] " + name + " initialized: " + server_name_shown(result));

  // A server may page its list: each answer's nextCursor asks for the next page, sent back as
  // params.cursor, until an answer has none. The list is all or nothing: an error answer, a page
  // without a readable list, or more pages than the bound leave the server with no tools. The
  // handshake's deadline covers every page.
  std::vector<McpTool> all;
  std::optional<std::string> cursor;
  for (int page = 0; page < kMaxToolPages; ++page) {
    json params = json::object();
    if (cursor) params["cursor"] = *cursor;
    QUOR_TRY(write_line(server, make_request(2 + page, "tools/list", params), deadline));
    const ordered_json listed = QUOR_TRY(read_response(server, deadline));
    const ordered_json* list_result = member(listed, "result");
    const ordered_json* tools = list_result ? member(*list_result, "tools") : nullptr;
    if (!tools || !tools->is_array()) return std::vector<McpTool>{};
    auto read = read_tool_list(*tools);
    if (read.empty() && !tools->empty()) return std::vector<McpTool>{};
    all.insert(all.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    const ordered_json* next = member(*list_result, "nextCursor");
    if (!next || !next->is_string()) return all;
    cursor = next->get<std::string>();
  }
  core::log_err("[Quor MCP] " + name + " lists its tools over more than " + std::to_string(kMaxToolPages) +
                " pages: none are kept");
  return std::vector<McpTool>{};
}

// The single-call conversation: the session opened, then tools/call; answers the server's raw
// answer to the call.
Exchange<ordered_json> mcp_call_tool_once(const std::string& tool_name, const json& arguments, core::PipedChild& server,
                                          Clock::time_point deadline) {
  QUOR_TRY(open_session(server, deadline));
  json call_params{{"arguments", arguments}, {"name", tool_name}};
  QUOR_TRY(write_line(server, make_request(2, "tools/call", call_params), deadline));
  return read_response(server, deadline);
}

core::PipedLaunch server_launch(const std::string& command, const std::vector<std::string>& args,
                            const std::optional<std::map<std::string, std::string>>& env) {
  core::PipedLaunch launch;
  launch.argv.reserve(args.size() + 1);
  launch.argv.push_back(command);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.env = server_env(env);
  return launch;
}

std::string tool_error_text(const ordered_json& answer) {
  const ordered_json* error = member(answer, "error");
  const ordered_json* message = error ? member(*error, "message") : nullptr;
  if (message && message->is_string()) return message->get<std::string>();
  return "Unknown error";
}

// A tool's answer as the direct call gives it back.
core::Result<ordered_json> tool_answer(ordered_json answer) {
  ordered_json* result = answer.is_object() && answer.contains("result") ? &answer["result"] : nullptr;
  if (!result) return core::fail("MCP tool error: " + tool_error_text(answer));
  const ordered_json* content = member(*result, "content");
  // A tool that failed says so in its result; its text is the error, not a successful answer.
  const ordered_json* is_error = member(*result, "isError");
  if (is_error && is_error->is_boolean() && is_error->get<bool>()) {
    std::string text = content ? core::join_lines(tool_result_text(*content)) : std::string();
    return core::fail("MCP tool error: " + (text.empty() ? std::string("Unknown error") : text));
  }
  if (content && content->is_array()) {
    return core::write_record(ToolText{core::join_lines(tool_result_text(*content))});
  }
  return std::move(*result);
}

}  // namespace

std::shared_ptr<McpState> new_state() { return std::make_shared<McpState>(); }

std::map<std::string, std::string> server_env(const std::optional<std::map<std::string, std::string>>& env) {
  std::map<std::string, std::string> out;
  if (!env) return out;
  for (const auto& [key, value] : *env)
    if (!value.empty()) out.emplace(key, value);
  return out;
}

core::Result<McpServerInfo> mcp_connect(McpState& state, const std::string& id, const std::string& name,
                                  const std::string& command, const std::vector<std::string>& args,
                                  const std::optional<std::map<std::string, std::string>>& env,
                                  std::chrono::milliseconds limit) {
  auto kept = QUOR_TRY(state.connections.with([&](auto& connections) -> std::optional<McpServerInfo> {
    auto it = connections.find(id);
    if (it == connections.end()) return std::nullopt;
    return McpServerInfo{id, it->second.name, "connected", it->second.tools, std::nullopt};
  }));
  if (kept) return std::move(*kept);

  core::log_out("[Quor MCP] Connecting to " + name + " (" + command + " " + core::join(args, " ") + ")");
  auto server = core::PipedChild::start(server_launch(command, args, env));
  if (!server)
    return core::fail("Failed to start MCP server '" + name + "': " + server.error().message + ". Make sure '" + command +
                      "' is installed.");
  // Every failure from here on drops `server`, which kills and reaps it.
  auto tools = mcp_handshake(name, *server, Clock::now() + limit);
  if (!tools) {
    server->kill_and_reap();
    if (tools.error().timed_out)
      return core::fail("MCP server '" + name + "' initialization timed out after 15s — the server may be slow to start");
    return core::fail(std::move(tools.error().text));
  }
  core::log_out("[Quor MCP] " + name + " has " + std::to_string(tools->size()) + " tools");

  McpServerInfo info{id, name, "connected", *tools, std::nullopt};
  McpConnection connection{id, name, std::move(*tools), std::move(*server)};
  // A connect with the same id that finished meanwhile is replaced; its server ends here.
  QUOR_TRY(state.connections.with(
      [&](auto& connections) { connections.insert_or_assign(id, std::move(connection)); }));
  return info;
}

core::Result<ordered_json> mcp_call_tool_direct(const std::string& command, const std::vector<std::string>& args,
                                          const std::optional<std::map<std::string, std::string>>& env,
                                          const std::string& tool_name, const json& arguments,
                                          std::chrono::milliseconds limit) {
  core::PipedChild server = QUOR_TRY_PREFIX("Spawn error: ", core::PipedChild::start(server_launch(command, args, env)));
  auto answer = mcp_call_tool_once(tool_name, arguments, server, Clock::now() + limit);
  server.kill_and_reap();
  if (!answer) {
    if (answer.error().timed_out) return core::fail("MCP tool call timed out after 15s — server may be slow to start");
    return core::fail(std::move(answer.error().text));
  }
  return tool_answer(std::move(*answer));
}

}  // namespace quor::mcp
