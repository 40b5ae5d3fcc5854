#include "computer/batch.hpp"

#include <gtest/gtest.h>

#include "computer/jxa.hpp"
#include "core/text.hpp"
#include "computer_fixture.hpp"

namespace quor::computer {
namespace {

using testing::ComputerTest;
using testing::reply;
using V = std::vector<std::string>;

const V kHeader = {
    "ObjC.import('CoreGraphics');",
    "ObjC.import('AppKit');",
    "var src = $.CGEventSourceCreate(1);",
    "var pb = $.NSPasteboard.generalPasteboard;",
    "function clickAt(x,y){var pt=$.CGPointMake(x,y);var d=$.CGEventCreateMouseEvent(src,1,pt,0);$.CGEventPost(0,d);"
    "delay(0.03);var u=$.CGEventCreateMouseEvent(src,2,pt,0);$.CGEventPost(0,u);}",
    "function moveTo(x,y){$.CGDisplayMoveCursorToPoint(0,$.CGPointMake(x,y));}",
    "function typeStr(s){pb.clearContents;pb.setStringForType($(s),$.NSPasteboardTypeString);var "
    "d=$.CGEventCreateKeyboardEvent(src,9,true);$.CGEventSetFlags(d,0x100000);$.CGEventPost(0,d);delay(0.02);var "
    "u=$.CGEventCreateKeyboardEvent(src,9,false);$.CGEventPost(0,u);}",
    "function pressKey(kc,flags){var d=$.CGEventCreateKeyboardEvent(src,kc,true);if(flags)$.CGEventSetFlags(d,flags);"
    "$.CGEventPost(0,d);delay(0.02);var u=$.CGEventCreateKeyboardEvent(src,kc,false);$.CGEventPost(0,u);}",
};

// The header and then `body`, joined by line feeds without a final one.
std::string with_header(const V& body) {
  V all = kHeader;
  all.insert(all.end(), body.begin(), body.end());
  return core::join_lines(all);
}

class Batch : public ComputerTest {
 protected:
  void SetUp() override {
    ComputerTest::SetUp();
    fakes_.add("osascript");
  }
};

TEST_F(Batch, TheFourActionExample) {
  const json actions = json::array({
      {{"type", "click"}, {"x", 100}, {"y", 200}},
      {{"type", "type"}, {"text", "hi"}},
      {{"type", "key"}, {"key", "cmd+s"}, {"delay_ms", 500}},
      {{"type", "delay"}},
  });
  EXPECT_EQ(*call("batch_actions", {{"actions", actions}}), json("Executed 4 actions"));
  EXPECT_EQ(only_program(), with_header({"clickAt(100,200);", "delay(0.05);", "typeStr(\"hi\");", "delay(0.05);",
                                         "pressKey(1,1048576);", "delay(0.5);", "delay(0.1);"}));
}

TEST_F(Batch, AnEmptyListRunsNothing) {
  EXPECT_EQ(*call("batch_actions", {{"actions", json::array()}}), json("No actions"));
  EXPECT_TRUE(fakes_.calls("osascript").empty());
}

TEST_F(Batch, StatementsOfSingleActions) {
  struct Case {
    json action;
    V body;
  };
  const std::vector<Case> cases = {
      {{{"type", "click"}, {"x", 5}}, {"delay(0.05);"}},
      {{{"type", "move"}, {"x", 1.5}, {"y", -2}}, {"moveTo(1.5,-2);", "delay(0.05);"}},
      {{{"type", "move"}, {"y", 3}}, {"delay(0.05);"}},
      {{{"type", "key"}, {"key", "cmd+c"}}, {"pressKey(8,1048576);", "delay(0.05);"}},
      {{{"type", "key"}, {"key", "cmd+ c"}}, {"delay(0.05);"}},
      {{{"type", "key"}, {"key", "a"}}, {"pressKey(0,0);", "delay(0.05);"}},
      {{{"type", "key"}, {"key", "Shift+Hyper+TAB"}}, {"pressKey(48,131072);", "delay(0.05);"}},
      {{{"type", "key"}}, {"delay(0.05);"}},
      {{{"type", "scroll"}}, {"var sc=$.CGEventCreateScrollWheelEvent(src,0,2,-3,0);$.CGEventPost(0,sc);", "delay(0.05);"}},
      {{{"type", "scroll"}, {"direction", "Up"}},
       {"var sc=$.CGEventCreateScrollWheelEvent(src,0,2,0,0);$.CGEventPost(0,sc);", "delay(0.05);"}},
      {{{"type", "scroll"}, {"direction", "left"}, {"amount", 9}, {"delay_ms", 0}},
       {"var sc=$.CGEventCreateScrollWheelEvent(src,0,2,0,9);$.CGEventPost(0,sc);", "delay(0);"}},
      {{{"type", "scroll"}, {"direction", "right"}, {"amount", -4}},
       {"var sc=$.CGEventCreateScrollWheelEvent(src,0,2,0,4);$.CGEventPost(0,sc);", "delay(0.05);"}},
      {{{"type", "delay"}, {"delay_ms", 250}}, {"delay(0.25);"}},
      {{{"type", "delay"}, {"delay_ms", 0}}, {"delay(0);"}},
      {{{"type", "type"}, {"text", "a \"q\" \\ b\nc"}}, {"typeStr(\"a \\\"q\\\" \\\\ b\\nc\");", "delay(0.05);"}},
      {{{"type", "type"}}, {"delay(0.05);"}},
      {{{"type", "Click"}, {"x", 1}, {"y", 2}}, {"delay(0.05);"}},
      {{{"type", "click"}, {"x", 1}, {"y", 2}, {"button", "right"}, {"x2", 9}, {"y2", nullptr}},
       {"clickAt(1,2);", "delay(0.05);"}},
  };
  for (const auto& c : cases) {
    auto action = read_computer_action(c.action);
    ASSERT_TRUE(action) << c.action.dump() << ": " << action.error();
    EXPECT_EQ(batch_program({*action}), with_header(c.body)) << c.action.dump();
  }
}

TEST_F(Batch, ATypedTextStaysInsideItsLiteral) {
  for (const auto& text : scripts::testing::hostile_texts()) {
    auto action = read_computer_action({{"type", "type"}, {"text", text}});
    ASSERT_TRUE(action);
    EXPECT_EQ(batch_program({*action}), with_header({"typeStr(\"" + escape_js(text) + "\");", "delay(0.05);"}));
  }
}

TEST_F(Batch, TheArrayFormReadsAsTheObjectForm) {
  const json object = {{"type", "scroll"}, {"x", 1},        {"y", 2.5},        {"x2", 3},        {"y2", 4},
                       {"text", "t"},      {"key", "cmd+a"}, {"direction", "up"}, {"amount", -2}, {"delay_ms", 70}};
  const json array = {"scroll", 1, 2.5, 3, 4, "t", "cmd+a", "up", -2, 70};
  auto a = read_computer_action(object);
  auto b = read_computer_action(array);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(batch_program({*a}), batch_program({*b}));
  EXPECT_EQ(b->type, "scroll");
  EXPECT_EQ(b->x, 1);
  EXPECT_EQ(b->y, 2.5);
  EXPECT_EQ(b->x2, 3);
  EXPECT_EQ(b->y2, 4);
  EXPECT_EQ(b->text, "t");
  EXPECT_EQ(b->key, "cmd+a");
  EXPECT_EQ(b->direction, "up");
  EXPECT_EQ(b->amount, -2);
  EXPECT_EQ(b->delay_ms, 70u);

  const json nulls = {"move", 7, 8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(*call("batch_actions", {{"actions", json::array({nulls, {{"type", "move"}, {"x", 7}, {"y", 8}}})}}),
            json("Executed 2 actions"));
  EXPECT_EQ(only_program(), with_header({"moveTo(7,8);", "delay(0.05);", "moveTo(7,8);", "delay(0.05);"}));
}

TEST_F(Batch, BadRecordsFailTheCallBeforeAnythingRuns) {
  struct Case {
    json action;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {{{"x", 1}}, "missing field `type`"},
      {{{"type", nullptr}}, "invalid type: null, expected a string"},
      {{{"type", "click"}, {"x", "1"}}, "invalid type: string \"1\", expected f64"},
      {{{"type", "scroll"}, {"amount", 1.5}}, "invalid type: floating point `1.5`, expected i32"},
      {{{"type", "scroll"}, {"amount", 2147483648LL}}, "invalid value: integer `2147483648`, expected i32"},
      {{{"type", "delay"}, {"delay_ms", -1}}, "invalid value: integer `-1`, expected u64"},
      {{{"type", "type"}, {"text", 5}}, "invalid type: integer `5`, expected a string"},
      {json::array({"click", 1, 2}), "invalid length 3, expected struct ComputerAction with 10 elements"},
      {json::array({"click", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
       "invalid length 11, expected struct ComputerAction with 10 elements"},
      {"click", "invalid type: string \"click\", expected struct ComputerAction"},
  };
  for (const auto& c : cases) {
    const json actions = json::array({{{"type", "click"}, {"x", 1}, {"y", 1}}, c.action});
    EXPECT_EQ(call("batch_actions", {{"actions", actions}}).error(),
              "invalid args `actions` for command `batch_actions`: " + c.cause);
  }
  EXPECT_EQ(call("batch_actions", {{"actions", {{"type", "click"}}}}).error(),
            "invalid args `actions` for command `batch_actions`: invalid type: map, expected a sequence");
  EXPECT_TRUE(fakes_.calls("osascript").empty());
}

TEST_F(Batch, AProgramErrorFailsTheCall) {
  fakes_.add("osascript", reply("", "execution error: Error: boom (-2700)", 1));
  EXPECT_EQ(call("batch_actions", {{"actions", json::array({{{"type", "delay"}}})}}).error(),
            "JXA failed: execution error: Error: boom (-2700)");
}

}  // namespace
}  // namespace quor::computer
