#pragma once
// The client's side of JSON-RPC 2.0 over a server's standard input and output: one compact JSON
// object a line, keys in ascending byte order.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

namespace quor::mcp {

// Lines from a server longer than this are refused before they are parsed.
inline constexpr std::size_t kMaxLineBytes = 16u << 20;

// {"id":..,"jsonrpc":"2.0","method":..,"params":..} and a line feed.
std::string make_request(std::uint64_t id, const std::string& method, const json& params);
// {"jsonrpc":"2.0","method":..,"params":..} and a line feed.
std::string make_notification(const std::string& method, const json& params);

// A failed step of a conversation; `timed_out` when the deadline passed (the caller words that
// itself), else `text` is the error to answer.
struct ExchangeError {
  bool timed_out = false;
  std::string text;
};
template <class T>
using Exchange = tl::expected<T, ExchangeError>;

inline tl::unexpected<ExchangeError> exchange_fail(std::string text) {
  return tl::unexpected<ExchangeError>(ExchangeError{false, std::move(text)});
}

// Writes one line; a write error answers its own text.
Exchange<void> write_line(core::PipedChild& server, const std::string& line, core::PipedChild::Clock::time_point deadline);

// The server's next answer: one line parsed as one JSON value (any value; neither its `jsonrpc`
// nor its `id` is looked at). While waiting it skips the server's notifications (an object with
// `method` and no `id`) and answers the server's own requests (an object with `method` and `id`):
// `ping` with an empty result, anything else with error -32601, so servers that speak first are
// served. Errors: "Read error: {error}", "Server closed connection" (the stream ended before a
// byte of the line), "Parse error: {error} (line: {trimmed line})" (also for a line nested past
// the JSON depth bound), or a time-out.
Exchange<ordered_json> read_response(core::PipedChild& server, core::PipedChild::Clock::time_point deadline);

// The texts of the items whose `type` is "text" and whose `text` is a text, in order.
std::vector<std::string> tool_result_text(const ordered_json& content);

}  // namespace quor::mcp
