#pragma once
// One call of the page (or of a headless client) on its way to the command handler.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/json_text.hpp"
#include "core/shell_handles.hpp"

namespace quor::shell {

// The bytes of a raw (non-JSON) payload.
struct RawBytes {
  std::string data;
};

// The arguments of a headless request line of the usual form (one object of plain strings,
// integers and literals), kept as their text: most lines that carry them name a command without
// parameters, or none at all, so the tree is built only when a row reads them (args_json).
struct ArgsText {
  // One member as the reader found it: where its key and its value stand in the text (a string's
  // bytes between its quotes), and the value's kind.
  struct Member {
    enum class Kind : std::uint8_t { String, Unsigned, Signed, Literal };
    std::uint32_t key_at, key_size, value_at, value_size;
    Kind kind;
  };

  std::string text;
  // When the reader walked the text in its one pass for objects written without spaces, every
  // member in order, so a row's lookup need not walk it again; else not `indexed`, and a lookup
  // walks the text.
  std::vector<Member> members{};
  bool indexed = false;
};

using Payload = std::variant<json, RawBytes, ArgsText>;

// The call's JSON arguments, built in place from their text when they came as such; null for a
// raw payload.
json* args_json(Payload& payload);

// Success carries the JSON value (or its text); failure the error text.
using Answer = core::Answer;

struct Call {
  std::string name;                      // as sent, never normalised
  Payload payload;
  // The keys that objects inside the JSON arguments' members repeated, by pointer from the
  // arguments' object, as the shell's parse noted them: the parsed arguments keep only the last
  // of each (core::repeated_keys_inside_members).
  core::RepeatedKeys repeated_keys;
  core::WindowHandle* window = nullptr;  // the calling window; none in headless mode
  // The shell's buffer for long answers, kept on its loop's thread; synchronous rows, run there,
  // write into it. None: each call allocates its own.
  core::AnswerBuffer* answer_buffer = nullptr;
  // Takes exactly one answer; callable from any thread (the shell marshals it to its loop).
  std::function<void(Answer)> reply;
  // Set by a shell that runs synchronous rows on its loop and writes their answers at once (the
  // headless one): a synchronous row run while the handler has the call leaves its answer here,
  // and `reply` is not called. A call kept past that (moved to a task) answers through `reply`.
  std::optional<Answer>* answer_here = nullptr;
};

// Answers true when it took the call (moving from it; it will be answered exactly once), false,
// leaving the call as it was, when the name is unknown (the shell then answers "Command {} not
// found").
using CommandHandler = std::function<bool(Call&)>;

}  // namespace quor::shell
