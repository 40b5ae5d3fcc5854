// One member read out of an object the JSON library refuses: only when the text has the shape of
// exactly one object, and only its top-level member.
#include "core/json_member.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor::core {
namespace {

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
  for (const auto& c : cases) {
    auto found = top_level_member_text(c.text, "t");
    if (c.value) {
      ASSERT_TRUE(found) << c.text;
      EXPECT_EQ(std::string(*found), *c.value) << c.text;
    } else {
      EXPECT_FALSE(found) << c.text << " gave " << std::string(found.value_or(""));
    }
  }
}

// Nesting is followed without recursion, however deep.
TEST(TopLevelMemberText, DeepValuesAreSkippedWithoutRecursion) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string text = "{\"a\":" + deep + ",\"t\":7}";
  auto found = top_level_member_text(text, "t");
  ASSERT_TRUE(found);
  EXPECT_EQ(std::string(*found), "7");
}

}  // namespace
}  // namespace quor::core
