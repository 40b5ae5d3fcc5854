#pragma once
// The command frames: the one message format in which a peer (the relay service, or a local client
// of the gateway) asks for a command and receives the answer. Each frame is one WebSocket text
// message holding one JSON value. This library depends only on core's JSON kit, because the gateway
// program links it and nothing else of the application.
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace quor::relay {

// One incoming request. `type` is "connected", "command" or "stream_start"; any other value is read
// as well and left for the receiver to ignore.
struct CommandFrame {
  std::string type;
  std::string request_id;
  std::optional<std::string> command;  // absent or null
  std::optional<json> args;            // absent or null
};

// Reads the text of one text message. Strict: the value is an object (or the four-element array
// type, requestId, command, args) whose `type` and `requestId` are strings, `command` a string or
// null; a known key given twice, a member of the wrong type or any text after the value makes the
// frame unreadable (nullopt). Other keys are skipped. The nesting is bounded before anything parses.
std::optional<CommandFrame> read_command_frame(std::string_view text);

// A frame that cannot be read for its content while its `type` and `requestId` can still be
// found, so the sender can be told rather than left waiting for an answer that never comes: one
// the JSON library refuses only for a string that is no text (a lone surrogate escape such as
// \ud800, or bytes that are not UTF-8), or one nested past the depth bound. Either form counts,
// the object and the four-element array. `type` and `requestId` must be strings; halves of
// surrogate pairs and bytes that are not UTF-8 in them read as U+FFFD, so the answer can carry the
// id back.
struct RefusedFrame {
  std::string type;
  std::string request_id;
  std::string reason;  // the refusal's text
};
inline constexpr const char* kRefusedFrameText = "Invalid frame: invalid UTF-8 / unpaired surrogate in a string";
// Answers nullopt for every text read_command_frame reads, and for every other fault of form.
std::optional<RefusedFrame> read_refused_frame(std::string_view text);

// The answer to one command: a value gives success true and the value as `output`, an error text
// success false and the text. Keys type, requestId, success, output in that order.
std::string write_result(std::string_view request_id, const core::Result<ordered_json>& result);

// One piece of a streamed answer: type, requestId, data.
std::string write_chunk(std::string_view request_id, std::string_view data);

// The end of a stream: {"requestId":"…","type":"stream_end"}.
std::string write_stream_end(std::string_view request_id);

// {"type":"heartbeat"}.
std::string write_heartbeat();

}  // namespace quor::relay
