#include "core/quoting.hpp"

namespace quor::core {

namespace {

// The process runner's own words for a NUL, so a refused text reads alike wherever it stops.
constexpr const char* kNulRefused = "nul byte found in provided data";

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

Status refuse_nul(std::string_view text) {
  if (holds_nul(text)) return fail(kNulRefused);
  return {};
}

Result<std::string> shell_word(std::string_view text) {
  QUOR_TRY(refuse_nul(text));
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

Result<std::string> applescript_literal(std::string_view text) {
  QUOR_TRY(refuse_nul(text));
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

}  // namespace quor::core
