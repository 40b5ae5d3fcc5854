#include "core/command.hpp"

#include <gtest/gtest.h>

namespace quor::core {

TEST(CheckValue, CausesReadLikeTheJsonReader) {
  struct Case {
    Param param;
    json value;
    std::string cause;  // empty: accepted
  } cases[] = {
      {u32("level"), json(-5), "invalid value: integer `-5`, expected u32"},
      {u32("level"), json(50.5), "invalid type: floating point `50.5`, expected u32"},
      {u32("level"), json("50"), "invalid type: string \"50\", expected u32"},
      {u32("level"), json(50), ""},
      {u32("level"), json(4294967296ull), "invalid value: integer `4294967296`, expected u32"},
      {u64("n"), json(-1), "invalid value: integer `-1`, expected u64"},
      {i64("step"), json(-7), ""},
      {i64("step"), json(1.0), "invalid type: floating point `1.0`, expected i64"},
      {i32("n"), json(3000000000ll), "invalid value: integer `3000000000`, expected i32"},
      {text("path"), json(5), "invalid type: integer `5`, expected a string"},
      {text("path"), json(nullptr), "invalid type: null, expected a string"},
      {text("path"), json("a\"b\n"), ""},
      {boolean("on"), json(1), "invalid type: integer `1`, expected a boolean"},
      {boolean("on"), json(true), ""},
      {number("x"), json(3), ""},
      {number("x"), json("3"), "invalid type: string \"3\", expected f64"},
      {text_list("args"), json::array({"a", 1}), "invalid type: integer `1`, expected a string"},
      {text_list("args"), json("a"), "invalid type: string \"a\", expected a sequence"},
      {text_map("env"), json::object({{"A", "1"}}), ""},
      {text_map("env"), json::array(), "invalid type: sequence, expected a map"},
      {text_map("env"), json::object({{"A", false}}), "invalid type: boolean `false`, expected a string"},
      {any_json("arguments"), json(nullptr), ""},
  };
  for (const auto& c : cases) {
    auto result = check_value(c.param, c.value);
    if (c.cause.empty()) {
      EXPECT_TRUE(result) << c.value.dump();
    } else {
      ASSERT_FALSE(result) << c.value.dump();
      EXPECT_EQ(result.error(), c.cause);
    }
  }
}

TEST(CheckValue, StringCausesEscapeLikeDebugForm) {
  EXPECT_EQ(describe_unexpected(json("say \"hi\"\n\t\\")), "string \"say \\\"hi\\\"\\n\\t\\\\\"");
  EXPECT_EQ(describe_unexpected(json(std::string("\x1b", 1))), "string \"\\u{1b}\"");
}

TEST(CheckValue, RecordsUseTheirReader) {
  Param p = record("task", "BackgroundTask", [](const json& v) -> Status {
    if (!v.is_object()) return fail("invalid type: " + describe_unexpected(v) + ", expected struct BackgroundTask");
    if (!v.contains("id")) return fail("missing field `id`");
    return {};
  });
  EXPECT_EQ(check_value(p, json::object()).error(), "missing field `id`");
  EXPECT_EQ(check_value(p, json(3)).error(), "invalid type: integer `3`, expected struct BackgroundTask");
  EXPECT_TRUE(check_value(p, json{{"id", "x"}}));
  Param list = record_list("actions", "ComputerAction", p.reader);
  EXPECT_EQ(check_value(list, json::array({json{{"id", 1}}, json::object()})).error(), "missing field `id`");
}

TEST(CallContext, ReadsByCamelKeyAndTreatsNullAsAbsent) {
  StateRegistry states;
  json args = {{"errorHint", "boom"}, {"directory", nullptr}, {"level", 50}};
  CallContext ctx(args, states, nullptr, nullptr);
  EXPECT_EQ(ctx.arg<std::string>("error_hint"), "boom");
  EXPECT_FALSE(ctx.opt<std::string>("directory").has_value());
  EXPECT_FALSE(ctx.opt<std::string>("file_pattern").has_value());
  EXPECT_EQ(ctx.arg<std::uint32_t>("level"), 50u);
}

TEST(StateRegistry, FirstRegistrationWins) {
  StateRegistry states;
  EXPECT_TRUE(states.add(std::make_shared<int>(1)));
  EXPECT_FALSE(states.add(std::make_shared<int>(2)));
  EXPECT_EQ(*states.get<int>(), 1);
  EXPECT_EQ(states.get<double>(), nullptr);
}

}  // namespace quor::core
