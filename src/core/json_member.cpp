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

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Walks the one top-level container of `text` that `open` and `close` bound, handing the scanner to
// `entry` at each of its entries (a member, or an item), which reads it whole and answers whether it
// could. True when the text is that container and nothing else.
template <class Entry>
bool scan_top_level(std::string_view text, char open, char close, Entry entry) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  Scanner s(text);
  s.skip_space();
  if (!s.take(open)) return false;
  s.skip_space();
  if (!s.take(close)) {
    for (;;) {
      s.skip_space();
      if (!entry(s)) return false;
      s.skip_space();
      if (s.take(',')) continue;
      if (s.take(close)) break;
      return false;
    }
  }
  s.skip_space();
  return s.at_end();
}

}  // namespace

std::optional<std::string_view> top_level_member_text(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  const bool whole = scan_top_level(text, '{', '}', [&](Scanner& s) {
    const std::size_t key_start = s.pos();
    if (!s.string()) return false;
    const std::string_view quoted = s.span(key_start);
    s.skip_space();
    if (!s.take(':')) return false;
    s.skip_space();
    const std::size_t value_start = s.pos();
    if (!s.value()) return false;
    if (quoted.substr(1, quoted.size() - 2) == key) found = s.span(value_start);
    return true;
  });
  if (!whole) return std::nullopt;
  return found;
}

std::optional<std::vector<std::string_view>> top_level_item_texts(std::string_view text) {
  std::vector<std::string_view> items;
  const bool whole = scan_top_level(text, '[', ']', [&](Scanner& s) {
    const std::size_t start = s.pos();
    if (!s.value()) return false;
    items.push_back(s.span(start));
    return true;
  });
  if (!whole) return std::nullopt;
  return items;
}

}  // namespace quor::core
