#include "text_pattern.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quor::testkit {
namespace {

struct PatternCase {
  const char* text;
  const char* pattern;
  bool matches;
};

// The shapes the tests check with it, each with the near misses a broken id or stamp would give.
TEST(TextPattern, MatchesWholeTextItemByItem) {
  const PatternCase cases[] = {
      {"0123456789abcdef", "[0-9a-f]{16}", true},
      {"0123456789abcdeF", "[0-9a-f]{16}", false},   // upper case is outside the set
      {"0123456789abcde", "[0-9a-f]{16}", false},    // one short
      {"0123456789abcdef0", "[0-9a-f]{16}", false},  // one long: the whole text must match
      {"", "[0-9a-f]{16}", false},
      {"", "", true},
      {"x", "", false},
      {"12345678-1234-4abc-9def-00aabbccddee", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-00[0-9a-f]{10}", true},
      {"12345678-1234-5abc-9def-00aabbccddee", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-00[0-9a-f]{10}", false},
      {"12345678-1234-4abc-cdef-00aabbccddee", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-00[0-9a-f]{10}", false},
      {"12345678_1234-4abc-9def-00aabbccddee", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-00[0-9a-f]{10}", false},
      {"2025-03-07 14:05:09", "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d", true},
      {"2025-03-07T14:05:09", "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d", false},
      {"2025-3-07 14:05:09", "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d", false},
      {R"({"a":"1"})", R"(\{"a":"\d"\})", true},
      {R"({"a":"x"})", R"(\{"a":"\d"\})", false},
      {"a-b", "[a-]-b", true},  // a '-' before ']' is itself
      {"--b", "[a-]-b", true},
      {"x\\y", "x\\\\y", true},
      {"ab", "a{0}ab", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_pattern(c.text, c.pattern), c.matches) << '"' << c.text << "\" against " << c.pattern;
  }
}

TEST(TextPattern, MalformedPatternThrowsInsteadOfMatching) {
  for (const char* bad : {"[0-9", "a{", "a{x}", "a{}", "\\", "[]", "a}", "[z-a]"}) {
    EXPECT_THROW(matches_pattern("a", bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace quor::testkit
