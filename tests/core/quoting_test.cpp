#include "core/quoting.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/process.hpp"

namespace quor::core {
namespace {

using namespace std::string_literals;

// What AppleScript reads between the quotes of a literal: a backslash takes the next character as
// it is, and an unescaped quote would end the literal early (the reading then fails).
std::optional<std::string> read_applescript_literal(const std::string& inside) {
  std::string out;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] == '"') return std::nullopt;
    if (inside[i] == '\\' && ++i == inside.size()) return std::nullopt;
    out += inside[i];
  }
  return out;
}

TEST(Quoting, EachTextStaysOneShellWordAndOneAppleScriptLiteral) {
  struct Case {
    std::string text;
    std::string word;     // core::shell_word
    std::string literal;  // core::applescript_literal
  };
  const Case cases[] = {
      {"", "''", ""},
      {"plain", "'plain'", "plain"},
      {"it's", "'it'\\''s'", "it's"},
      {"''", "''\\'''\\'''", "''"},
      {"Say \"hi\"", "'Say \"hi\"'", "Say \\\"hi\\\""},
      {"back\\slash", "'back\\slash'", "back\\\\slash"},
      {"\\\"", "'\\\"'", "\\\\\\\""},  // the backslash doubled first, so the quote's stays single
      {"trailing\\", "'trailing\\'", "trailing\\\\"},
      {"line one\nline two\r\n\tthree", "'line one\nline two\r\n\tthree'", "line one\nline two\r\n\tthree"},
      {"$(id) `id` ${HOME} ; | && *", "'$(id) `id` ${HOME} ; | && *'", "$(id) `id` ${HOME} ; | && *"},
      {"-n", "'-n'", "-n"},
      {"caf\xC3\xA9 \xE2\x98\x90 \xF0\x9F\x98\x80", "'caf\xC3\xA9 \xE2\x98\x90 \xF0\x9F\x98\x80'",
       "caf\xC3\xA9 \xE2\x98\x90 \xF0\x9F\x98\x80"},
      {"\xFF\xFE not UTF-8", "'\xFF\xFE not UTF-8'", "\xFF\xFE not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto word = shell_word(c.text);
    ASSERT_TRUE(word);
    EXPECT_EQ(*word, c.word);
    const auto literal = applescript_literal(c.text);
    ASSERT_TRUE(literal);
    EXPECT_EQ(*literal, c.literal);
    EXPECT_EQ(read_applescript_literal(*literal), c.text);

    // A real shell reads the word back as exactly the text, as one argument.
    const auto printed = run_argv({"sh", "-c", "set -- " + *word + "; printf '%s|%s' \"$#\" \"$1\""});
    ASSERT_TRUE(printed) << printed.error().message;
    EXPECT_EQ(printed->stdout_raw, "1|" + c.text);
  }
}

TEST(Quoting, ANulIsRefusedByBoth) {
  for (const std::string& text : {"\0"s, "before\0after"s, "it's\0"s}) {
    const auto word = shell_word(text);
    ASSERT_FALSE(word);
    EXPECT_EQ(word.error(), "nul byte found in provided data");
    const auto literal = applescript_literal(text);
    ASSERT_FALSE(literal);
    EXPECT_EQ(literal.error(), "nul byte found in provided data");
  }
}

}  // namespace
}  // namespace quor::core
