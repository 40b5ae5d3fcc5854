#include "text_pattern.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace quor::testkit {
namespace {

// One item of a pattern: the characters it admits (as ranges) and how many it takes.
struct Item {
  std::vector<std::pair<char, char>> ranges;
  std::size_t count = 1;
  bool admits(char c) const {
    for (auto [lo, hi] : ranges) {
      if (c >= lo && c <= hi) return true;
    }
    return false;
  }
};

[[noreturn]] void malformed(std::string_view pattern, const char* why) {
  throw std::invalid_argument("malformed pattern \"" + std::string(pattern) + "\": " + why);
}

std::vector<Item> parse(std::string_view pattern) {
  std::vector<Item> items;
  std::size_t i = 0;
  while (i < pattern.size()) {
    Item item;
    char c = pattern[i++];
    if (c == '\\') {
      if (i == pattern.size()) malformed(pattern, "ends in a backslash");
      char e = pattern[i++];
      if (e == 'd') {
        item.ranges.emplace_back('0', '9');
      } else {
        item.ranges.emplace_back(e, e);
      }
    } else if (c == '[') {
      while (i < pattern.size() && pattern[i] != ']') {
        char lo = pattern[i++];
        char hi = lo;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
          hi = pattern[i + 1];
          i += 2;
          if (hi < lo) malformed(pattern, "range runs backwards");
        }
        item.ranges.emplace_back(lo, hi);
      }
      if (i == pattern.size()) malformed(pattern, "unclosed [");
      ++i;  // the ]
      if (item.ranges.empty()) malformed(pattern, "empty []");
    } else if (c == ']' || c == '{' || c == '}') {
      malformed(pattern, "unescaped bracket or brace");
    } else {
      item.ranges.emplace_back(c, c);
    }
    if (i < pattern.size() && pattern[i] == '{') {
      std::size_t close = pattern.find('}', i);
      if (close == std::string_view::npos || close == i + 1) malformed(pattern, "bad {n}");
      std::size_t n = 0;
      for (std::size_t k = i + 1; k < close; ++k) {
        if (pattern[k] < '0' || pattern[k] > '9') malformed(pattern, "bad {n}");
        n = n * 10 + static_cast<std::size_t>(pattern[k] - '0');
      }
      item.count = n;
      i = close + 1;
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

bool matches_pattern(std::string_view text, std::string_view pattern) {
  std::size_t at = 0;
  for (const Item& item : parse(pattern)) {
    for (std::size_t k = 0; k < item.count; ++k, ++at) {
      if (at == text.size() || !item.admits(text[at])) return false;
    }
  }
  return at == text.size();
}

}  // namespace quor::testkit
