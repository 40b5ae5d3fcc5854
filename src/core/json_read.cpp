#include "core/json_read.hpp"
#include "core/record_read.hpp"

#include <cstdio>
#include <cstring>

namespace quor::core {

bool json_depth_within(std::string_view text, std::size_t limit) {
  // The depth never passes the number of '[' and '{' bytes, in strings or not, so a text with no
  // more of them than the limit (every request line, nearly) needs no walk byte by byte: memchr
  // counts them far faster.
  std::size_t openers = 0;
  if (!text.empty()) {
    for (const char opener : {'{', '['}) {
      const char* p = text.data();
      const char* const end = p + text.size();
      while (openers <= limit && p < end &&
             (p = static_cast<const char*>(std::memchr(p, opener, static_cast<std::size_t>(end - p))))) {
        ++openers;
        ++p;
      }
    }
  }
  if (openers <= limit) return true;

  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

std::string too_deep_cause(std::size_t limit) {
  return "JSON nested deeper than " + std::to_string(limit) + " levels";
}

std::string json_pointer_child(std::string_view path, std::string_view key) {
  std::string out(path);
  out.push_back('/');
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out.push_back(c);
  }
  return out;
}

std::string json_pointer_child(std::string_view path, std::size_t index) {
  return std::string(path) + "/" + std::to_string(index);
}

RepeatedKeys repeated_keys_within(const RepeatedKeys& repeats, std::string_view path) {
  RepeatedKeys out;
  for (auto it = repeats.lower_bound(path); it != repeats.end() && std::string_view(it->first).starts_with(path); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(path.size());
    // "/a" holds "/a" and "/a/b", not "/ab".
    if (rest.empty() || rest.front() == '/') out.emplace(std::string(rest), it->second);
  }
  return out;
}

RepeatedKeys repeated_keys_inside_members(const RepeatedKeys& repeats, std::string_view path) {
  RepeatedKeys out = repeated_keys_within(repeats, path);
  out.erase("");
  return out;
}

void forget_repeated_keys_within(RepeatedKeys& repeats, std::string_view path) {
  for (auto it = repeats.lower_bound(path); it != repeats.end() && std::string_view(it->first).starts_with(path);) {
    const std::string_view rest = std::string_view(it->first).substr(path.size());
    it = rest.empty() || rest.front() == '/' ? repeats.erase(it) : std::next(it);
  }
}

std::string json_error_text(const std::exception& e) {
  std::string message = e.what();
  if (!message.empty() && message.front() == '[') {
    if (auto end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
  }
  return message;
}

namespace {
template <class J>
Result<J> parse_bounded(std::string_view text, std::size_t limit, typename J::parser_callback_t callback = nullptr) {
  if (!json_depth_within(text, limit)) return fail(too_deep_cause(limit));
  try {
    return J::parse(text, std::move(callback));
  } catch (const std::exception& e) {
    return fail(json_error_text(e));
  }
}
}  // namespace

Result<json> parse_json(std::string_view text, std::size_t limit) { return parse_bounded<json>(text, limit); }

Result<ordered_json> parse_ordered_json(std::string_view text, std::size_t limit) {
  return parse_bounded<ordered_json>(text, limit);
}

Result<ordered_json> parse_noting_repeats(std::string_view text, RepeatedKeys& repeats) {
  return parse_bounded<ordered_json>(text, kMaxJsonDepth, note_repeated_keys<ordered_json>(repeats));
}

// The escaped form a string takes inside a cause, as the page and the stored files have it.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace quor::core
