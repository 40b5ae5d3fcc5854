#include "mcp/protocol.hpp"

#include "core/json_read.hpp"
#include "core/text.hpp"

namespace quor::mcp {

namespace {

using Deadline = core::PipedChild::Clock::time_point;

tl::unexpected<ExchangeError> timed_out() { return tl::unexpected<ExchangeError>(ExchangeError{true, {}}); }

// The answer to a request the server sent us while we waited for its answer.
std::string reply_to_server(const ordered_json& request) {
  json out;
  out["id"] = json(request.at("id"));
  out["jsonrpc"] = "2.0";
  const auto method = request.at("method");
  if (method.is_string() && method.get<std::string>() == "ping") {
    out["result"] = json::object();
  } else {
    out["error"] = json{{"code", -32601}, {"message", "Method not found"}};
  }
  return out.dump() + "\n";
}

}  // namespace

std::string make_request(std::uint64_t id, const std::string& method, const json& params) {
  json request;
  request["id"] = id;
  request["jsonrpc"] = "2.0";
  request["method"] = method;
  request["params"] = params;
  return request.dump() + "\n";
}

std::string make_notification(const std::string& method, const json& params) {
  json notification;
  notification["jsonrpc"] = "2.0";
  notification["method"] = method;
  notification["params"] = params;
  return notification.dump() + "\n";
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
