#include "mcp/protocol.hpp"

#include "core/json_read.hpp"
#include "core/record_form.hpp"
#include "core/text.hpp"

namespace quor::mcp {

// A JSON-RPC frame we send, keys in ascending order: a request, or a notification when it has
// no id.
struct RpcCall {
  std::optional<std::uint64_t> id;
  std::string jsonrpc = "2.0";
  std::string method;
  json params;
};
QUOR_RECORD_FORM(RpcCall, core::omitted_when_empty("id", &R::id), core::field("jsonrpc", &R::jsonrpc),
                 core::field("method", &R::method), core::field("params", &R::params))
struct RpcError {
  std::int64_t code = 0;
  std::string message;
};
QUOR_RECORD_FORM(RpcError, core::field("code", &R::code), core::field("message", &R::message))
// Our answer to a request of the server's: a result or an error.
struct RpcReply {
  std::optional<RpcError> error;
  json id;
  std::string jsonrpc = "2.0";
  std::optional<json> result;
};
QUOR_RECORD_FORM(RpcReply, core::omitted_when_empty("error", &R::error), core::field("id", &R::id),
                 core::field("jsonrpc", &R::jsonrpc), core::omitted_when_empty("result", &R::result))

namespace {

using Deadline = core::PipedChild::Clock::time_point;

tl::unexpected<ExchangeError> timed_out() { return tl::unexpected<ExchangeError>(ExchangeError{true, {}}); }

// The answer to a request the server sent us while we waited for its answer.
std::string reply_to_server(const ordered_json& request) {
  RpcReply reply;
  reply.id = json(request.at("id"));
  const auto method = request.at("method");
  if (method.is_string() && method.get<std::string>() == "ping") {
    reply.result = json::object();
  } else {
    reply.error = RpcError{-32601, "Method not found"};
  }
  return core::write_record(reply).dump() + "\n";
}

}  // namespace

std::string make_request(std::uint64_t id, const std::string& method, const json& params) {
  return core::write_record(RpcCall{id, "2.0", method, params}).dump() + "\n";
}

std::string make_notification(const std::string& method, const json& params) {
  return core::write_record(RpcCall{std::nullopt, "2.0", method, params}).dump() + "\n";
}

Exchange<void> write_line(core::PipedChild& server, const std::string& line, Deadline deadline) {
  auto wrote = server.write_all(line, deadline);
  if (wrote) return {};
  if (wrote.error().kind == core::ProcessErrorKind::TimedOut) return timed_out();
  return exchange_fail(wrote.error().message);
}

Exchange<ordered_json> read_response(core::PipedChild& server, Deadline deadline) {
  while (true) {
    auto line = server.read_line(deadline, kMaxLineBytes);
    if (!line) {
      if (line.error().kind == core::ProcessErrorKind::TimedOut) return timed_out();
      return exchange_fail("Read error: " + line.error().message);
    }
    if (!*line) return exchange_fail("Server closed connection");
    // parse_ordered_json bounds the nesting before it parses.
    auto value = core::parse_ordered_json(**line);
    if (!value) return exchange_fail("Parse error: " + value.error() + " (line: " + core::trim(core::utf8_lossy(**line)) + ")");
    if (value->is_object() && value->contains("method")) {
      if (value->contains("id")) {
        QUOR_TRY(write_line(server, reply_to_server(*value), deadline));
      }
      // A server that never stops talking must not hold the wait past its deadline.
      if (core::PipedChild::Clock::now() >= deadline) return timed_out();
      continue;
    }
    return std::move(*value);
  }
}

std::vector<std::string> tool_result_text(const ordered_json& content) {
  std::vector<std::string> texts;
  if (!content.is_array()) return texts;
  for (const auto& item : content) {
    if (!item.is_object()) continue;
    auto type = item.find("type");
    auto text = item.find("text");
    if (type == item.end() || text == item.end()) continue;
    if (type->is_string() && type->get_ref<const std::string&>() == "text" && text->is_string())
      texts.push_back(text->get<std::string>());
  }
  return texts;
}

}  // namespace quor::mcp
