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

// Repeats as text, "path: key key; path: key", for comparing with a table's expectation.
std::string shown(const RepeatedKeys& repeats) {
  std::string out;
  for (const auto& [path, keys] : repeats) {
    if (!out.empty()) out += "; ";
    out += "'" + path + "':";
    for (const auto& key : keys) out += " " + key;
  }
  return out;
}

TEST(RepeatedKeys, TheParseNotesEveryRepeatUnderItsObjectsPointer) {
  struct Case {
    std::string text;
    std::string repeats;
  } cases[] = {
      {R"({"a":1,"b":2})", ""},
      {R"({"a":1,"a":2,"a":3})", "'': a a"},
      {R"({"x":{"a":1,"a":2},"y":[{"b":1},{"c":1,"c":2}],"z":[[1,{"d":1,"d":2}]]})", "'/x': a; '/y/1': c; '/z/0/1': d"},
      {R"([{"a":1,"a":2},3,{"b":1,"b":2}])", "'/0': a; '/2': b"},
      {R"({"a/b":{"c~d":{"e":1,"e":2}}})", "'/a~1b/c~0d': e"},
      // A member replaced by a later one of the same key takes its repeats with it.
      {R"({"x":{"a":1,"a":2},"x":{"b":1}})", "'': x"},
      {R"({"x":{"a":{"b":1,"b":2}},"x":{"c":[{"d":1,"d":2}]}})", "'': x; '/x/c/0': d"},
      {R"({"xy":{"a":1,"a":2},"x":1,"x":2})", "'': x; '/xy': a"},
  };
  for (const auto& c : cases) {
    RepeatedKeys plain, ordered;
    // The noting parse reads the text as the plain one does.
    EXPECT_EQ(json::parse(c.text, note_repeated_keys<json>(plain)), json::parse(c.text)) << c.text;
    EXPECT_EQ(ordered_json::parse(c.text, note_repeated_keys<ordered_json>(ordered)), ordered_json::parse(c.text))
        << c.text;
    EXPECT_EQ(shown(plain), c.repeats) << c.text;
    EXPECT_EQ(shown(ordered), c.repeats) << c.text;
  }
}

TEST(RepeatedKeys, ThoseInsideAValueAreFoundByItsPointer) {
  const RepeatedKeys repeats = {
      {"", {"top"}}, {"/a", {"k"}}, {"/a/b/0", {"m"}}, {"/ab", {"n"}}, {"/b", {"o"}}};
  struct Case {
    std::string path;
    std::string within, inside, left;
  } cases[] = {
      {"/a", "'': k; '/b/0': m", "'/b/0': m", "'': top; '/ab': n; '/b': o"},
      {"/ab", "'': n", "", "'': top; '/a': k; '/a/b/0': m; '/b': o"},
      {"/a/b", "'/0': m", "'/0': m", "'': top; '/a': k; '/ab': n; '/b': o"},
      {"/c", "", "", "'': top; '/a': k; '/a/b/0': m; '/ab': n; '/b': o"},
      {"", "'': top; '/a': k; '/a/b/0': m; '/ab': n; '/b': o", "'/a': k; '/a/b/0': m; '/ab': n; '/b': o", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(repeated_keys_within(repeats, c.path)), c.within) << c.path;
    EXPECT_EQ(shown(repeated_keys_inside_members(repeats, c.path)), c.inside) << c.path;
    RepeatedKeys left = repeats;
    forget_repeated_keys_within(left, c.path);
    EXPECT_EQ(shown(left), c.left) << c.path;
  }
}

}  // namespace quor::core
