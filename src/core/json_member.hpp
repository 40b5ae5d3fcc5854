#pragma once
// Finding one member of a top-level JSON object in a text the JSON library refuses, so a refusal
// can still be addressed to its sender (a request's id, a bridge message's token) when only some
// value elsewhere in the object is bad (a lone surrogate escape, a stray byte in a string).
#include <optional>
#include <string_view>
#include <vector>

namespace quor::core {

// The text of the value of the member named `key` (the last one, when repeated), when `text` has
// the shape of exactly one object: braces, brackets, keys, colons and commas in their places and
// nothing after the closing brace but white space. String contents and scalars are not checked:
// the caller parses the answer itself. Keys are compared as written, escapes and all. Keeps no
// stack of its own beyond one byte per nesting level.
std::optional<std::string_view> top_level_member_text(std::string_view text, std::string_view key);

// The texts of the items of a top-level JSON array, in order, when `text` has the shape of exactly
// one array (as above, for an array).
std::optional<std::vector<std::string_view>> top_level_item_texts(std::string_view text);

}  // namespace quor::core
