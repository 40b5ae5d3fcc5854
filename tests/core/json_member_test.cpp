// One member read out of an object the JSON library refuses: only when the text has the shape of
// exactly one object, and only its top-level member.
#include "core/json_member.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor::core {
namespace {

void expect_found(std::optional<std::string_view> found, const std::optional<std::string>& value, const std::string& text) {
  if (value) {
    ASSERT_TRUE(found) << text;
    EXPECT_EQ(std::string(*found), *value) << text;
  } else {
    EXPECT_FALSE(found) << text << " gave " << std::string(found.value_or(""));
  }
}

TEST(TopLevelMemberText, FindsTheMemberOfOneObjectOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> value;
  } cases[] = {
      {R"({"t":"abc","n":"x","a":{"s":"\ud800"}})", R"("abc")"},
      {R"({"n":"x","a":{"t":"inner"},"t":"outer"})", R"("outer")"},
      {R"({"t":"a\"}b"})", R"("a\"}b")"},
      {"\xEF\xBB\xBF {\"t\" :\t[1, {\"x\": \"]\"}]\r\n}\n", R"([1, {"x": "]"}])"},
      {R"({"t":1,"t":2})", "2"},
      {R"({"t":null})", "null"},
      {R"({})", std::nullopt},
      {R"({"n":"x"})", std::nullopt},
      {R"({"t":"a"} {"t":"b"})", std::nullopt},
      {R"({"t":"a",})", std::nullopt},
      {R"({"t":})", std::nullopt},
      {R"({"t" "a"})", std::nullopt},
      {R"({"t":"a")", std::nullopt},
      {R"({"t":"a\)", std::nullopt},
      {R"({"t":[1,2})", std::nullopt},
      {R"(["t","a"])", std::nullopt},
      {R"({"\u0074":"escaped key"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) expect_found(top_level_member_text(c.text, "t"), c.value, c.text);
}

// Nesting is followed without recursion, however deep.
TEST(TopLevelMemberText, DeepValuesAreSkippedWithoutRecursion) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string text = "{\"a\":" + deep + ",\"t\":7}";
  auto found = top_level_member_text(text, "t");
  ASSERT_TRUE(found);
  EXPECT_EQ(std::string(*found), "7");
}

// The first bytes of a text too long to keep: a member is taken only when it and every member
// before it stand whole in them.
TEST(LeadingMemberText, FindsAWholeMemberInTheFirstBytes) {
  struct Case {
    std::string head;
    std::optional<std::string> value;
  } cases[] = {
      {R"({"id":7,"cmd":"x","args":{"s":"cut off her)", "7"},
      {R"( { "id" : "q" , "args":[1,2,)", R"("q")"},
      {R"({"cmd":"x","id":[1,{"a":"}"}],"args":)", R"([1,{"a":"}"}])"},
      {R"({"id":7})", "7"},
      {R"({"id":1,"id":2,"args":[)", "1"},
      // A number at the end of the bytes may go on past them.
      {R"({"id":12)", std::nullopt},
      {R"({"id":"unfinished)", std::nullopt},
      {R"({"cmd":"x","args":[1,2,3)", std::nullopt},
      {R"({"args":{"id":5},"cmd":"x)", std::nullopt},
      {R"({"id" 7,)", std::nullopt},
      {R"([{"id":7},)", std::nullopt},
      {R"({"id":7}{"id":8})", "7"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) expect_found(leading_member_text(c.head, "id"), c.value, c.head);
}

}  // namespace
}  // namespace quor::core
