#include "core/json_member.hpp"

#include <string>

namespace quor::core {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  std::size_t pos() const { return pos_; }
  std::string_view span(std::size_t from) const { return text_.substr(from, pos_ - from); }

  void skip_space() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  bool take(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }

  // A string from its opening quote: an escape passes over the byte after the backslash.
  bool string() {
    if (!take('"')) return false;
    while (!at_end()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (at_end()) return false;
        ++pos_;
      }
    }
    return false;
  }

  // Any value; containers are followed to their matching close, strings inside them skipped whole.
  bool value() {
    const char first = peek();
    if (first == '"') return string();
    if (first != '{' && first != '[') return scalar();
    std::string closers;
    while (!at_end()) {
      const char c = peek();
      if (c == '"') {
        if (!string()) return false;
        continue;
      }
      ++pos_;
      if (c == '{') {
        closers.push_back('}');
      } else if (c == '[') {
        closers.push_back(']');
      } else if (c == '}' || c == ']') {
        if (closers.empty() || closers.back() != c) return false;
        closers.pop_back();
        if (closers.empty()) return true;
      }
    }
    return false;
  }

 private:
  // A number or literal: the run up to the next delimiter, which must not be empty.
  bool scalar() {
    const std::size_t start = pos_;
    while (!at_end()) {
      const char c = text_[pos_];
      if (c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' ||
          c == '{' || c == '[' || c == ':')
        break;
      ++pos_;
    }
    return pos_ > start;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Walks the members of the object that begins at the scanner, each in its place, handing every
// member's key (as written, without its quotes) and value text to `member`, which answers whether
// to go on. True when `member` stopped the walk or the closing brace was reached; false at the
// first byte out of place (or the end of the text).
template <class Member>
bool walk_members(Scanner& s, Member&& member) {
  s.skip_space();
  if (!s.take('{')) return false;
  s.skip_space();
  if (s.take('}')) return true;
  for (;;) {
    s.skip_space();
    const std::size_t key_start = s.pos();
    if (!s.string()) return false;
    const std::string_view quoted = s.span(key_start);
    s.skip_space();
    if (!s.take(':')) return false;
    s.skip_space();
    const std::size_t value_start = s.pos();
    if (!s.value()) return false;
    const std::string_view value = s.span(value_start);
    s.skip_space();
    const bool more = s.take(',');
    if (!more && !s.take('}')) return false;
    if (!member(quoted.substr(1, quoted.size() - 2), value)) return true;
    if (!more) return true;
  }
}

}  // namespace

std::optional<std::string_view> top_level_member_text(std::string_view text, std::string_view key) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  Scanner s(text);
  std::optional<std::string_view> found;
  const bool whole = walk_members(s, [&](std::string_view name, std::string_view value) {
    if (name == key) found = value;
    return true;
  });
  s.skip_space();
  if (!whole || !s.at_end()) return std::nullopt;
  return found;
}

std::optional<std::string_view> leading_member_text(std::string_view head, std::string_view key) {
  Scanner s(head);
  std::optional<std::string_view> found;
  walk_members(s, [&](std::string_view name, std::string_view value) {
    if (name == key) found = value;
    return !found;
  });
  return found;
}

}  // namespace quor::core
