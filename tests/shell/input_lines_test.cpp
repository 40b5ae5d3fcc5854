// Cutting input into lines: lines split across pieces come whole, and a line past the limit is
// neither kept whole nor handed on as a line, only its size and first bytes.
#include "shell/input_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::shell {
namespace {

struct Seen {
  std::vector<std::string> lines;
  std::vector<std::pair<std::size_t, std::string>> too_long;
};

// Feeds `pieces` in order, then ends the input.
Seen feed(InputLines& input, const std::vector<std::string>& pieces, bool finish = true) {
  Seen seen;
  const auto line = [&](std::string_view text) { seen.lines.emplace_back(text); };
  const auto too_long = [&](std::size_t size, std::string_view head) { seen.too_long.emplace_back(size, head); };
  for (const auto& piece : pieces) input.take(piece, line, too_long);
  if (finish) input.finish(line, too_long);
  return seen;
}

TEST(InputLines, LinesComeWholeHoweverTheInputIsCut) {
  InputLines input(100);
  const Seen seen = feed(input, {"a\nb", "c", "d\n\n", "e\nlast"});
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"a", "bcd", "", "e", "last"}));
  EXPECT_TRUE(seen.too_long.empty());
}

TEST(InputLines, ALinePastTheLimitIsOnlyCountedAndItsHeadKept) {
  const std::size_t limit = 3 * InputLines::kHeadBytes;
  const std::string head = "{\"id\":7,\"cmd\":\"x\",\"args\":\"";
  const std::string body(limit, 'y');
  const std::string kept = (head + body).substr(0, InputLines::kHeadBytes);
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::size_t size;
    std::string head;
    std::vector<std::string> lines;
  } cases[] = {
      {"in one piece", {head + body + "\"}\nnext\n"}, head.size() + body.size() + 2, kept, {"next"}},
      {"across pieces", {head, body.substr(0, 10), body.substr(10), "\"}\nne", "xt\n"}, head.size() + body.size() + 2,
       kept, {"next"}},
      {"one byte past the limit", {std::string(limit + 1, 'z') + "\nnext\n"}, limit + 1,
       std::string(InputLines::kHeadBytes, 'z'), {"next"}},
      {"unfinished at the end of input", {"first\n" + head + body}, head.size() + body.size(), kept, {"first"}},
  };
  for (const auto& c : cases) {
    InputLines input(limit);
    const Seen seen = feed(input, c.pieces);
    ASSERT_EQ(seen.too_long.size(), 1u) << c.what;
    EXPECT_EQ(seen.too_long[0].first, c.size) << c.what;
    EXPECT_EQ(seen.too_long[0].second, c.head) << c.what;
    EXPECT_EQ(seen.lines, c.lines) << c.what;
    EXPECT_LE(input.room(), InputLines::kRoomKept) << c.what;
  }
}

TEST(InputLines, ALineAtTheLimitIsALine) {
  InputLines input(10);
  const Seen seen = feed(input, {"0123456789", "\n", "01234", "56789\n"});
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"0123456789", "0123456789"}));
  EXPECT_TRUE(seen.too_long.empty());
}

TEST(InputLines, TheRoomOfALongLineIsGivenBack) {
  const std::size_t size = 4 * InputLines::kRoomKept;
  InputLines input(2 * size);
  const std::string piece(64 * 1024, 'a');
  Seen seen;
  const auto line = [&](std::string_view text) { seen.lines.emplace_back(text.substr(0, 1)); };
  const auto too_long = [&](std::size_t, std::string_view) { FAIL() << "within the limit"; };
  for (std::size_t sent = 0; sent < size; sent += piece.size()) input.take(piece, line, too_long);
  EXPECT_GE(input.room(), size) << "the line is put together while it comes";
  input.take("\nshort\n", line, too_long);
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"a", "s"}));
  EXPECT_LE(input.room(), InputLines::kRoomKept);
}

TEST(InputLines, ADroppedLineIsForgotten) {
  InputLines input(10);
  Seen seen = feed(input, {"unfinish", "ed past the limit"}, false);
  input.drop();
  const auto line = [&](std::string_view text) { seen.lines.emplace_back(text); };
  const auto too_long = [&](std::size_t size, std::string_view head) { seen.too_long.emplace_back(size, head); };
  input.take("next\n", line, too_long);
  input.finish(line, too_long);
  EXPECT_EQ(seen.lines, std::vector<std::string>{"next"});
  EXPECT_TRUE(seen.too_long.empty());
}

}  // namespace
}  // namespace quor::shell
