#include "computer/input.hpp"

#include <gtest/gtest.h>

#include "computer_fixture.hpp"

namespace quor::computer {
namespace {

using testing::ComputerTest;
using testing::reply;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

class Input : public ComputerTest {
 protected:
  void SetUp() override {
    ComputerTest::SetUp();
    fakes_.add("osascript");
  }
};

TEST_F(Input, KeyPressPostsTheKeyWithItsFlags) {
  EXPECT_EQ(*call("key_press", {{"combo", "cmd+shift+t"}}), json("Pressed cmd+shift+t"));
  EXPECT_EQ(only_program(), lines({
                                "ObjC.import('CoreGraphics');",
                                "var src = $.CGEventSourceCreate(1);",
                                "var down = $.CGEventCreateKeyboardEvent(src, 17, true);",
                                "$.CGEventSetFlags(down, 1179648);",
                                "$.CGEventPost(0, down);",
                                "delay(0.02);",
                                "var up = $.CGEventCreateKeyboardEvent(src, 17, false);",
                                "$.CGEventSetFlags(up, 1179648);",
                                "$.CGEventPost(0, up);",
                            }));
}

TEST_F(Input, KeyPressCombinations) {
  struct Case {
    std::string combo;
    int code;              // -1: unknown key
    std::uint64_t flags;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {" Cmd + C ", 8, 1048576, "Pressed  Cmd + C "},
      {"hyper+a", 0, 0, "Pressed hyper+a"},
      {"RETURN", 36, 0, "Pressed RETURN"},
      {"ctrl+alt+Delete", 51, 786432, "Pressed ctrl+alt+Delete"},
      {"cmd+", -1, 0, "Unknown key: "},
      {"", -1, 0, "Unknown key: "},
      {"cmd+F9", -1, 0, "Unknown key: F9"},
      {"shift+ Home ", -1, 0, "Unknown key: Home"},
  };
  std::size_t runs = 0;
  for (const auto& c : cases) {
    auto r = key_press(c.combo);
    if (c.code < 0) {
      EXPECT_EQ(r.error(), c.answer) << c.combo;
      EXPECT_EQ(programs().size(), runs) << "ran something for " << c.combo;
      continue;
    }
    EXPECT_EQ(*r, c.answer);
    ASSERT_EQ(programs().size(), ++runs);
    const std::string p = programs().back();
    const std::string kc = std::to_string(c.code);
    EXPECT_NE(p.find("var down = $.CGEventCreateKeyboardEvent(src, " + kc + ", true);\n"), std::string::npos) << c.combo;
    EXPECT_NE(p.find("var up = $.CGEventCreateKeyboardEvent(src, " + kc + ", false);\n"), std::string::npos) << c.combo;
    if (c.flags) {
      EXPECT_NE(p.find("$.CGEventSetFlags(down, " + std::to_string(c.flags) + ");"), std::string::npos) << c.combo;
      EXPECT_NE(p.find("$.CGEventSetFlags(up, " + std::to_string(c.flags) + ");"), std::string::npos) << c.combo;
    } else {
      EXPECT_EQ(p.find("SetFlags"), std::string::npos) << c.combo;
      EXPECT_NE(p.find(", true);\n\n$.CGEventPost(0, down);"), std::string::npos) << "empty flags line: " << c.combo;
    }
  }
}

TEST_F(Input, ClicksByButton) {
  struct Case {
    std::optional<std::string> button;
    int down, up, number;
    bool twice;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 1, 2, 0, false, "left click at (640, 12.5)"},
      {"right", 3, 4, 1, false, "right click at (640, 12.5)"},
      {"Right", 1, 2, 0, false, "Right click at (640, 12.5)"},
      {"double", 1, 2, 0, true, "double click at (640, 12.5)"},
      {"middle", 1, 2, 0, false, "middle click at (640, 12.5)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    json args = {{"x", 640}, {"y", 12.5}};
    if (c.button) args["button"] = *c.button;
    EXPECT_EQ(*call("mouse_click", args), json(c.answer));
    const std::string n = std::to_string(c.number);
    EXPECT_EQ(programs().at(i),
              lines({"ObjC.import('CoreGraphics');", "var src = $.CGEventSourceCreate(1);",
                     "var pt = $.CGPointMake(640, 12.5);",
                     "var down = $.CGEventCreateMouseEvent(src, " + std::to_string(c.down) + ", pt, " + n + ");",
                     c.twice ? "$.CGEventSetIntegerValueField(down, 1, 2);" : "", "$.CGEventPost(0, down);",
                     "delay(0.03);",
                     "var up = $.CGEventCreateMouseEvent(src, " + std::to_string(c.up) + ", pt, " + n + ");",
                     c.twice ? "$.CGEventSetIntegerValueField(up, 1, 2);" : "", "$.CGEventPost(0, up);"}))
        << c.answer;
  }
}

TEST_F(Input, MoveAndDrag) {
  fakes_.add("osascript", reply(" moved \n"));
  EXPECT_EQ(*call("mouse_move", {{"x", -3}, {"y", 0.5}}), json("moved"));
  EXPECT_EQ(programs().at(0), "ObjC.import('CoreGraphics'); $.CGDisplayMoveCursorToPoint(0, $.CGPointMake(-3, 0.5))");

  EXPECT_EQ(*call("mouse_drag", {{"x1", 0}, {"y1", 0}, {"x2", 100}, {"y2", 50.5}}),
            json("Dragged (0,0) \xE2\x86\x92 (100,50.5)"));
  EXPECT_EQ(programs().at(1),
            lines({
                "ObjC.import('CoreGraphics');",
                "var src = $.CGEventSourceCreate(1);",
                "var p1 = $.CGPointMake(0, 0);",
                "var p2 = $.CGPointMake(100, 50.5);",
                "var down = $.CGEventCreateMouseEvent(src, 1, p1, 0);",
                "$.CGEventPost(0, down);",
                "delay(0.05);",
                "// Smooth drag in steps",
                "var steps = 10;",
                "for (var i = 1; i <= steps; i++) {",
                "    var px = 0 + (100 - 0) * i / steps;",
                "    var py = 0 + (50.5 - 0) * i / steps;",
                "    var drag = $.CGEventCreateMouseEvent(src, 6, $.CGPointMake(px, py), 0); // kCGEventLeftMouseDragged",
                "    $.CGEventPost(0, drag);",
                "    delay(0.02);",
                "}",
                "var up = $.CGEventCreateMouseEvent(src, 2, p2, 0);",
                "$.CGEventPost(0, up);",
            }));
}

TEST_F(Input, ScrollDirectionsAndThePointerMove) {
  struct Case {
    json args;
    std::string answer;      // or the error
    bool ok;
    bool moves;
    std::string deltas;      // "v, h"
  };
  const std::vector<Case> cases = {
      {{{"direction", "up"}}, "Scrolled up 3", true, false, "3, 0"},
      {{{"direction", "down"}, {"amount", 7}}, "Scrolled down 7", true, false, "-7, 0"},
      {{{"direction", "left"}, {"amount", nullptr}}, "Scrolled left 3", true, false, "0, 3"},
      {{{"direction", "right"}, {"amount", 2}}, "Scrolled right 2", true, false, "0, -2"},
      {{{"direction", "up"}, {"amount", 0}}, "Scrolled up 0", true, false, "0, 0"},
      {{{"direction", "up"}, {"x", 5}}, "Scrolled up 3", true, false, "3, 0"},
      {{{"direction", "down"}, {"x", 5}, {"y", 6}}, "Scrolled down 3", true, true, "-3, 0"},
      {{{"direction", "sideways"}, {"x", 5}, {"y", 6}}, "Unknown direction: sideways", false, true, ""},
      {{{"direction", "Up"}}, "Unknown direction: Up", false, false, ""},
  };
  for (const auto& c : cases) {
    const std::size_t before = programs().size();
    auto r = call("scroll", c.args);
    EXPECT_EQ(r ? r->get<std::string>() : r.error(), c.answer) << c.args.dump();
    auto all = programs();
    std::size_t i = before;
    if (c.moves) {
      ASSERT_GT(all.size(), i);
      EXPECT_EQ(all[i++], "ObjC.import('CoreGraphics'); $.CGDisplayMoveCursorToPoint(0, $.CGPointMake(5, 6))");
    }
    if (c.ok) {
      ASSERT_EQ(all.size(), i + 1) << c.args.dump();
      EXPECT_EQ(all[i], lines({"ObjC.import('CoreGraphics');", "var src = $.CGEventSourceCreate(1);",
                               "var scroll = $.CGEventCreateScrollWheelEvent(src, 0, 2, " + c.deltas + ");",
                               "$.CGEventPost(0, scroll);"}));
    } else {
      EXPECT_EQ(all.size(), i) << c.args.dump();
    }
  }
}

TEST_F(Input, ScrollGoesOnWhenThePointerCannotMove) {
  fakes_.add_rule("osascript", "CGDisplayMoveCursorToPoint", reply("", "not allowed", 1));
  EXPECT_EQ(*scroll(1, 2, "up", std::nullopt, {0ms}), "Scrolled up 3");
  EXPECT_EQ(programs().size(), 2u);
}

TEST_F(Input, RunnerFailuresPassThrough) {
  fakes_.add("osascript", reply("", "execution error: Not authorised to send Apple events\n", 1));
  const std::string e = "JXA failed: execution error: Not authorised to send Apple events";
  EXPECT_EQ(call("mouse_move", {{"x", 1}, {"y", 2}}).error(), e);
  EXPECT_EQ(call("mouse_click", {{"x", 1}, {"y", 2}}).error(), e);
  EXPECT_EQ(call("mouse_drag", {{"x1", 1}, {"y1", 2}, {"x2", 3}, {"y2", 4}}).error(), e);
  EXPECT_EQ(call("scroll", {{"direction", "up"}}).error(), e);
  EXPECT_EQ(call("key_press", {{"combo", "a"}}).error(), e);
  EXPECT_EQ(call("mouse_click", {{"x", "1"}, {"y", 2}}).error(),
            "invalid args `x` for command `mouse_click`: invalid type: string \"1\", expected f64");
}

TEST_F(Input, TypingPastesAndPutsTheOldClipboardBack) {
  fakes_.add("pbpaste", reply("old\ntext\n", "", 1));
  fakes_.add("pbcopy");
  EXPECT_EQ(*key_type("h\xC3\xA9llo", {10ms}), "Typed 5 chars");
  EXPECT_EQ(only_program(), lines({"ObjC.import('CoreGraphics');", "var src = $.CGEventSourceCreate(1);",
                                   "var down = $.CGEventCreateKeyboardEvent(src, 9, true);",
                                   "$.CGEventSetFlags(down, 0x100000);", "$.CGEventPost(0, down);", "delay(0.02);",
                                   "var up = $.CGEventCreateKeyboardEvent(src, 9, false);", "$.CGEventPost(0, up);"}));
  auto copies = wait_calls("pbcopy", 2);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].stdin_data, "h\xC3\xA9llo");
  EXPECT_EQ(copies[1].stdin_data, "old\ntext\n");
  EXPECT_TRUE(copies[0].argv.empty());
}

TEST_F(Input, TypingWithAnEmptyClipboardRestoresEmptyText) {
  fakes_.add("pbpaste");
  fakes_.add("pbcopy");
  EXPECT_EQ(*key_type("$(id) \"x\"", {0ms}), "Typed 9 chars");
  auto copies = wait_calls("pbcopy", 2);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].stdin_data, "$(id) \"x\"");
  EXPECT_EQ(copies[1].stdin_data, "");
  EXPECT_EQ(only_program().find("$(id)"), std::string::npos);
}

TEST_F(Input, TypingFailures) {
  // Without pbpaste nothing is saved, so nothing is restored.
  fakes_.add("pbcopy");
  EXPECT_EQ(*key_type("a", {0ms}), "Typed 1 chars");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fakes_.calls("pbcopy").size(), 1u);

  // A failed paste leaves the text on the clipboard: no restore.
  fakes_.add("pbpaste", reply("keep"));
  fakes_.add("osascript", reply("", "denied", 1));
  EXPECT_EQ(key_type("b", {0ms}).error(), "JXA failed: denied");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fakes_.calls("pbcopy").size(), 2u);

  // Without pbcopy the call fails before any key is pressed.
  std::filesystem::remove(fakes_.dir() / "pbcopy");
  const std::size_t runs = programs().size();
  auto r = key_type("c", {0ms});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  EXPECT_EQ(programs().size(), runs);
}

}  // namespace
}  // namespace quor::computer
