#include "core/json_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/text.hpp"

namespace quor::core {

namespace {

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      static constexpr char hex[] = "0123456789abcdef";
      const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(code, sizeof code);
    }
  }
}

template <class Value>
void append_with_library(std::string& out, const Value& value) {
  out += value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace

bool stands_in_json_string(std::string_view text) {
  if (text.size() < 8)
    return std::none_of(text.begin(), text.end(), [](char c) { return byte_needs_json_look(static_cast<unsigned char>(c)); });
  for (std::size_t i = 0; i + 8 <= text.size(); i += 8)
    if (needs_json_look(word_at(text.data() + i))) return false;
  // The last bytes as the end of one more whole word, which may look at some bytes twice.
  return text.size() % 8 == 0 || !needs_json_look(word_at(text.data() + text.size() - 8));
}

void append_json_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.reserve(start + text.size() + 2);
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;  // start of the bytes not yet copied
  bool checked_utf8 = false;
  while (p < end) {
    if (end - p >= 8) {
      if (!needs_json_look(word_at(p))) {
        p += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // Multi-byte sequences never hold bytes that need escaping; the rest of the text is
      // checked once, and invalid text is left to the library's replacing writer.
      if (!checked_utf8) {
        if (!is_valid_utf8(std::string_view(p, static_cast<std::size_t>(end - p)))) {
          out.resize(start);
          append_with_library(out, json(std::string(text)));
          return;
        }
        checked_utf8 = true;
      }
      ++p;
    } else if (c < 0x20 || c == '"' || c == '\\') {
      out.append(run, p);
      append_escape(out, c);
      run = ++p;
    } else {
      ++p;
    }
  }
  out.append(run, end);
  out += '"';
}

void append_json(std::string& out, const json& value) {
  if (value.is_string()) return append_json_string(out, value.get_ref<const std::string&>());
  append_with_library(out, value);
}

void append_json(std::string& out, const ordered_json& value) {
  if (value.is_string()) return append_json_string(out, value.get_ref<const std::string&>());
  append_with_library(out, value);
}

namespace {

// Buffers below this are cheap to allocate; above kAnswerRoomKept one is not worth holding on to.
constexpr std::size_t kKeepAtLeast = 64 * 1024;
constexpr std::size_t kKeepAtMost = kAnswerRoomKept;

}  // namespace

std::string AnswerBuffer::take() {
  std::string out = std::move(spare_);
  spare_ = std::string();
  out.clear();
  return out;
}

void AnswerBuffer::give_back(AnswerJson&& answer) {
  std::string* text = std::get_if<std::string>(&answer.value_);
  if (auto* plain = std::get_if<AnswerJson::PlainString>(&answer.value_)) text = &plain->value;
  if (!text) return;
  const std::size_t capacity = text->capacity();
  if (capacity < kKeepAtLeast || capacity > kKeepAtMost) return;
  if (spare_.capacity() < capacity) spare_ = std::move(*text);
}

AnswerJson AnswerJson::from_text(std::string text) { return AnswerJson(std::move(text)); }

AnswerJson AnswerJson::from_plain_string(std::string value) { return AnswerJson(plain, std::move(value)); }

void AnswerJson::append_to(std::string& out) const {
  if (const auto* text = std::get_if<std::string>(&value_)) {
    out += *text;
  } else if (const auto* plain = std::get_if<PlainString>(&value_)) {
    out.reserve(out.size() + plain->value.size() + 2);
    out.append(1, '"').append(plain->value).append(1, '"');
  } else {
    append_json(out, std::get<ordered_json>(value_));
  }
}

std::string AnswerJson::dump() const {
  std::string out;
  append_to(out);
  return out;
}

ordered_json AnswerJson::tree() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return ordered_json::parse(*text);
  if (const auto* plain = std::get_if<PlainString>(&value_)) return ordered_json(plain->value);
  return std::get<ordered_json>(value_);
}

}  // namespace quor::core
