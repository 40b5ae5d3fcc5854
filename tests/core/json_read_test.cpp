#include "core/json_read.hpp"

#include <gtest/gtest.h>

namespace quor::core {

TEST(JsonDepth, CountsOnlyStructureOutsideStrings) {
  auto nested = [](std::size_t depth, std::string open = "[", std::string close = "]") {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open;
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {nested(256), true},
      {nested(257), false},
      {nested(129, "{\"a\":[", "]}"), false},  // 258 levels of objects and arrays together
      {nested(128, "{\"a\":[", "]}"), true},
      {"\"" + std::string(1000, '[') + "\"", true},           // brackets inside a string
      {"[\"\\\"" + std::string(1000, '{') + "\"]", true},      // after an escaped quote, still a string
      {"[\"\\\\\"" + std::string(300, '[') + "]", false},      // an escaped backslash ends the string
      {"[\"" + std::string(200, '[') + "\"," + nested(100) + "]", true},  // more brackets than the bound, few outside strings
      {"[\"" + std::string(200, '[') + "\"," + nested(256) + "]", false},
      {std::string(100000, '['), false},                      // unbalanced, still refused early
      {"]]]]" + nested(10), true},                            // stray closers never go below zero
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json_depth_within(c.text), c.within) << c.text.substr(0, 40);
}

TEST(JsonDepth, ParseRefusesTooDeepAndReportsSyntaxWithoutTag) {
  EXPECT_EQ(parse_json(std::string(300, '[') + std::string(300, ']')).error(), "JSON nested deeper than 256 levels");
  auto bad = parse_json("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("parse error at line 1, column 6: syntax error while parsing value", 0), 0u) << bad.error();
  EXPECT_EQ(parse_ordered_json(R"({"z":1,"a":2})")->dump(), R"({"z":1,"a":2})");
}

}  // namespace quor::core
