// The hand-written JSON text must match the JSON library's compact dump byte for byte: answers
// written from rows and answers built as trees reach the page in the same form.
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace quor::core {
namespace {

std::string library_text(const std::string& s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); }

std::string written(const std::string& s) {
  std::string out = "x";  // appends: what is there stays
  append_json_string(out, s);
  return out.substr(1);
}

constexpr char kControls[] = "nul \0 and unit separator \x1f and delete \x7f";

TEST(JsonText, StringsAreWrittenAsTheLibraryWritesThem) {
  const std::string cases[] = {
      "",
      "plain",
      "exactly8",
      "sixteen bytes ok",
      std::string("quote \" and backslash \\ inside a long enough run"),
      "tab\tnewline\ncarriage\rformfeed\fbackspace\b",
      std::string(kControls, sizeof kControls - 1),
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 after eight bytes of text",
      "12345678\"",                 // the byte to escape just after a word
      "1234567\xC3\xA9",            // a sequence across the word boundary
      "bad \xFF byte",              // invalid UTF-8 goes the library's replacing way
      "truncated \xE2\x82",
      "overlong \xC0\xAF and surrogate \xED\xA0\x80",
      "\xE2\x80\xA8 line separator stays as it is",
  };
  for (const auto& text : cases) EXPECT_EQ(written(text), library_text(text)) << library_text(text);
  // Every control character, each at several offsets from an eight-byte boundary.
  for (int c = 0; c < 0x20; ++c) {
    for (int pad = 0; pad < 9; ++pad) {
      std::string text = std::string(pad, 'a') + static_cast<char>(c) + "tail";
      EXPECT_EQ(written(text), library_text(text)) << "byte " << c << " after " << pad;
    }
  }
}

TEST(JsonText, AnswersKeepTheirTextOrTheirTree) {
  AnswerJson tree(ordered_json{{"z", 1}, {"a", "x\ny"}});
  EXPECT_FALSE(tree.is_text());
  EXPECT_EQ(tree.dump(), R"({"z":1,"a":"x\ny"})");

  AnswerJson text = AnswerJson::from_text(R"({"z":1,"a":"x\ny"})");
  EXPECT_TRUE(text.is_text());
  std::string line = "{\"ok\":";
  text.append_to(line);
  EXPECT_EQ(line, R"({"ok":{"z":1,"a":"x\ny"})");
  EXPECT_EQ(text.tree().dump(), tree.dump()) << "the parsed text keeps its key order";
  EXPECT_EQ(text, tree);
  EXPECT_EQ(AnswerJson().dump(), "null");

  // A plain string keeps its value; every reader sees the string it stands for.
  for (std::string value : {std::string(), std::string("plain words"), std::string(3000, 'p')}) {
    AnswerJson plain = AnswerJson::from_plain_string(value);
    EXPECT_FALSE(plain.is_text());
    ASSERT_NE(plain.plain_string(), nullptr);
    EXPECT_EQ(*plain.plain_string(), value);
    EXPECT_EQ(plain.dump(), ordered_json(value).dump());
    EXPECT_EQ(plain.tree(), ordered_json(value));
    EXPECT_EQ(plain, AnswerJson(ordered_json(value)));
    std::string out = "[";
    plain.append_to(out);
    EXPECT_EQ(out, "[" + ordered_json(value).dump());
  }
  EXPECT_EQ(text.plain_string(), nullptr);
  EXPECT_EQ(tree.plain_string(), nullptr);
  // A string answer whose bytes are not UTF-8 is written with replacement, never refused.
  EXPECT_EQ(AnswerJson(ordered_json(std::string("a\xFF"))).dump(), "\"a\xEF\xBF\xBD\"");
}

// A long answer's room comes back, empty, to the next long answer taken from the same buffer; a
// short one's is not worth keeping, a tree answer has none, and another buffer never sees it.
TEST(JsonText, ALongAnswersRoomIsKeptForTheNextFromItsBuffer) {
  AnswerBuffer buffer;
  std::size_t kept = 0;
  {
    std::string text = buffer.take();
    EXPECT_TRUE(text.empty());
    text.assign(200000, 'x');
    text.front() = '"';
    text.back() = '"';
    kept = text.capacity();
    AnswerJson answer = AnswerJson::from_text(std::move(text));
    AnswerJson moved = std::move(answer);  // the moved-from answer holds nothing to keep
    buffer.give_back(std::move(answer));
    EXPECT_EQ(moved.dump().size(), 200000u);
    buffer.give_back(std::move(moved));
  }
  AnswerBuffer elsewhere;
  EXPECT_LT(elsewhere.take().capacity(), kept);
  std::string again = buffer.take();
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(again.capacity(), kept);
  // Taken: the next one starts from nothing, and a short or a tree answer leaves nothing behind.
  EXPECT_LT(buffer.take().capacity(), kept);
  buffer.give_back(AnswerJson::from_text(std::string(100, '1')));
  buffer.give_back(AnswerJson(ordered_json(std::string(200000, 'x'))));
  EXPECT_LT(buffer.take().capacity(), 1000u);
  // A smaller long answer does not replace a larger one kept.
  buffer.give_back(AnswerJson::from_text(std::string(300000, '1')));
  buffer.give_back(AnswerJson::from_text(std::string(100000, '1')));
  EXPECT_GE(buffer.take().capacity(), 300000u);
  // Past the bound, an answer's room goes back to the system instead of staying for good.
  buffer.give_back(AnswerJson::from_text(std::string(8 * 1024 * 1024, '1')));
  EXPECT_LE(buffer.take().capacity(), kAnswerRoomKept);
  buffer.give_back(AnswerJson::from_text(std::string(kAnswerRoomKept, '1')));
  EXPECT_GE(buffer.take().capacity(), kAnswerRoomKept);
  // A long plain string answer (a body's text taken from the buffer) gives its room back as well.
  std::string long_plain = buffer.take();
  long_plain.assign(250000, 'p');
  const std::size_t plain_room = long_plain.capacity();
  buffer.give_back(AnswerJson::from_plain_string(std::move(long_plain)));
  EXPECT_EQ(buffer.take().capacity(), plain_room);
}

}  // namespace
}  // namespace quor::core
