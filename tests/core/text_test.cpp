#include "core/text.hpp"

#include <gtest/gtest.h>

namespace quor::core {

TEST(Utf8Lossy, ReplacesEachBadRunOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xffok", "\xEF\xBF\xBDok"},
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xC3", "\xEF\xBF\xBD"},                              // truncated two-byte sequence
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                        // truncated three-byte sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: not UTF-8
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  \t\n hello \r\n"), "hello");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space and ideographic space
  EXPECT_EQ(trim("\xEF\xBF\xBDok \n"), "\xEF\xBF\xBDok");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("a b"), "a b");
  EXPECT_EQ(trim("x\xC3\xA9"), "x\xC3\xA9");  // a multi-byte letter at the end stays
}

TEST(LowerCamel, FollowsTheKeyRule) {
  EXPECT_EQ(lower_camel("error_hint"), "errorHint");
  EXPECT_EQ(lower_camel("file_pattern"), "filePattern");
  EXPECT_EQ(lower_camel("duration_secs"), "durationSecs");
  EXPECT_EQ(lower_camel("device_id"), "deviceId");
  EXPECT_EQ(lower_camel("x1"), "x1");
  EXPECT_EQ(lower_camel("path"), "path");
}

TEST(Utf8Prefix, NeverSplitsACharacter) {
  std::string s = "ab\xC3\xA9";  // 4 bytes, é at 2..3
  EXPECT_EQ(utf8_prefix(s, 3), "ab");
  EXPECT_EQ(utf8_prefix(s, 4), s);
  EXPECT_EQ(utf8_prefix("\xF0\x9F\x98\x80", 3), "");
  EXPECT_EQ(utf8_take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(utf8_char_count("h\xC3\xA9llo"), 5u);
}

TEST(Join, PutsTheSeparatorOnlyBetweenParts) {
  struct Case {
    std::vector<std::string> parts;
    std::string separator, joined, lines, program;
  } cases[] = {
      {{}, ", ", "", "", "\n"},
      {{""}, ", ", "", "", "\n\n"},
      {{"one"}, ", ", "one", "one", "\none\n"},
      {{"a", "", "b"}, "\n\n---\n\n", "a\n\n---\n\n\n\n---\n\nb", "a\n\nb", "\na\n\nb\n"},
      {{"x\n", "y"}, "", "x\ny", "x\n\ny", "\nx\n\ny\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join(c.parts, c.separator), c.joined) << c.joined;
    EXPECT_EQ(join_lines(c.parts), c.lines) << c.lines;
    EXPECT_EQ(program(c.parts), c.program) << c.program;
  }
}

TEST(PercentEncode, LeavesOnlyUnreserved) {
  EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode("&phone=1#\n caf\xC3\xA9+%"), "%26phone%3D1%23%0A%20caf%C3%A9%2B%25");
}

}  // namespace quor::core
