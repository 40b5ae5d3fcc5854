#pragma once
// The one Base64 reader for raw payloads and key files, so every path reads a text the same way.
#include <optional>
#include <string>
#include <string_view>

namespace quor::core {

// Strict standard Base64: the standard alphabet, padded to whole groups of four, nothing after the
// padding and no stray bits in the last character. Characters listed in `ignore` (a key file's
// line breaks) are skipped wherever they stand. nullopt when the text is not such Base64.
std::optional<std::string> base64_decode(std::string_view text, std::string_view ignore = {});

}  // namespace quor::core
