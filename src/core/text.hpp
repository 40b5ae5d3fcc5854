#pragma once
// Text helpers shared by every component.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quor::core {

// The eight bytes from `at` as one word, the first of them its lowest byte: text scanned, hashed or
// compared a word at a time reads its words through this.
inline std::uint64_t word_at(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
}

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD (as a lossy decoder does).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Appends one code point as UTF-8; a surrogate or a value past U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t code);

// Removes leading and trailing Unicode white space (the White_Space property), not only ASCII.
std::string_view trim_view(std::string_view text);
std::string trim(std::string_view text);

// `error_hint` -> `errorHint`: split at each underscore, keep the first word, capitalise the
// first letter of every later word.
std::string lower_camel(std::string_view snake);

// Cuts `text` to at most `max_bytes` bytes without splitting a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Cuts `text` to at most `max_chars` characters (code points).
std::string utf8_take_chars(std::string_view text, std::size_t max_chars);
std::size_t utf8_char_count(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
std::string to_lower_ascii(std::string_view text);

// Full Unicode lower-casing of UTF-8 text (code point by code point); invalid bytes stay as they are.
std::string unicode_lower(std::string_view text);

// Splits at runs of Unicode white space, skipping leading white space; answers the first word.
std::string first_word(std::string_view text);

// The parts with `separator` between them; "" for no parts.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Lines joined with single line feeds (none after the last).
std::string join_lines(const std::vector<std::string>& lines);

// A program text as the JavaScript for Automation actions write it: a line feed first, then
// every line ended by one.
std::string program(const std::vector<std::string>& lines);

// A URL query value percent-encoded: everything but the RFC 3986 unreserved characters
// (A-Z a-z 0-9 - . _ ~) as %XX, capital hex digits.
std::string percent_encode(std::string_view text);

}  // namespace quor::core
