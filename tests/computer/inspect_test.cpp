#include "computer/inspect.hpp"

#include <gtest/gtest.h>

#include "computer/jxa.hpp"
#include "computer_fixture.hpp"
#include "core/json_read.hpp"
#include "core/text.hpp"

namespace quor::computer {
namespace {

using testing::ComputerTest;
using testing::reply;

class Inspect : public ComputerTest {};

TEST_F(Inspect, PointerPosition) {
  struct Case {
    std::string printed;
    std::string answer;  // JSON, or the error
  };
  const std::vector<Case> cases = {
      {"{\"x\":0,\"y\":0}", "[0.0,0.0]"},
      {"{\"x\":12.5,\"y\":1080}\n", "[12.5,1080.0]"},
      {"{\"x\":\"a\"}", "[0.0,0.0]"},
      {"[1,2]", "[0.0,0.0]"},
      {"", core::parse_json("").error()},
      {"not json", core::parse_json("not json").error()},
  };
  for (const auto& c : cases) {
    fakes_.add("osascript", reply(c.printed, "", 1));  // the exit status plays no part
    auto r = call("mouse_position");
    EXPECT_EQ(r ? r->dump() : r.error(), c.answer) << c.printed;
  }
  EXPECT_EQ(programs().at(0),
            "ObjC.import('AppKit'); var p = $.NSEvent.mouseLocation; var h = $.NSScreen.mainScreen.frame.size.height; "
            "JSON.stringify({x: p.x, y: h - p.y})");
}

TEST_F(Inspect, ScreenSize) {
  struct Case {
    std::string printed;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"{\"w\":1512,\"h\":982}", "[1512,982]"},
      {"{\"h\":900}", "[1920,900]"},
      {"{\"w\":1440.75,\"h\":\"x\"}", "[1440,1080]"},
      {"{\"w\":-5,\"h\":1e12}", "[0,4294967295]"},
      {"{}", "[1920,1080]"},
      {"", core::parse_json("").error()},
  };
  for (const auto& c : cases) {
    fakes_.add("osascript", reply(c.printed));
    auto r = call("screen_size");
    EXPECT_EQ(r ? r->dump() : r.error(), c.answer) << c.printed;
  }
  EXPECT_EQ(programs().at(0),
            "ObjC.import('AppKit'); var s = $.NSScreen.mainScreen.frame; JSON.stringify({w: s.size.width, h: "
            "s.size.height})");
}

TEST_F(Inspect, NestingPastTheBoundIsRefusedBeforeParsing) {
  fakes_.add("osascript", reply(std::string(100000, '[') + std::string(100000, ']')));
  EXPECT_EQ(call("screen_size").error(), core::too_deep_cause());
  EXPECT_EQ(call("list_all_windows").error(), "Parse error");
  EXPECT_EQ(call("find_element", {{"app", "A"}, {"description", "b"}}).error(), "Parse error");
}

TEST_F(Inspect, FrontmostApp) {
  fakes_.add("osascript", reply("  Safari \n"));
  EXPECT_EQ(*call("frontmost_app"), json("Safari"));
  EXPECT_EQ(programs().at(0), "Application('System Events').processes.whose({frontmost: true})[0].name()");
  fakes_.add("osascript", reply("", "error", 1));
  EXPECT_EQ(*call("frontmost_app"), json(""));
}

TEST_F(Inspect, WindowListKeysComeBackSorted) {
  fakes_.add("osascript", reply("[{\"app\":\"Finder\",\"title\":\"Home\",\"x\":0,\"y\":25,\"width\":800,\"height\":600}]"));
  EXPECT_EQ(call("list_all_windows")->dump(),
            "[{\"app\":\"Finder\",\"height\":600,\"title\":\"Home\",\"width\":800,\"x\":0,\"y\":25}]");
  EXPECT_EQ(programs().at(0), list_windows_program());
  EXPECT_EQ(list_windows_program().substr(0, 41), "\nvar se = Application(\"System Events\");\nv");
  fakes_.add("osascript", reply("[]"));
  EXPECT_EQ(*call("list_all_windows"), json::array());
  fakes_.add("osascript", reply(""));
  EXPECT_EQ(call("list_all_windows").error(), "Parse error");
}

TEST_F(Inspect, FindElementAnswers) {
  struct Case {
    std::string printed;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"", "[]"},
      {"  \n", "[]"},
      {"[{\"name\":\"Save As\xE2\x80\xA6\",\"role\":\"AXButton\",\"description\":\"\",\"x\":10,\"y\":20,\"width\":4,"
       "\"height\":2}]",
       "[{\"description\":\"\",\"height\":2,\"name\":\"Save As\xE2\x80\xA6\",\"role\":\"AXButton\",\"width\":4,\"x\":10,"
       "\"y\":20}]"},
      {"oops", "Parse error"},
  };
  for (const auto& c : cases) {
    fakes_.add("osascript", reply(c.printed));
    auto r = call("find_element", {{"app", "TextEdit"}, {"description", "Save"}});
    EXPECT_EQ(r ? r->dump() : r.error(), c.answer) << c.printed;
  }
}

TEST_F(Inspect, FindElementKeepsOutsideTextInsideItsLiterals) {
  fakes_.add("osascript", reply("[]"));
  for (const auto& app : scripts::testing::hostile_texts()) {
    const std::string description = "Save \"" + app + "\" \xC3\x89T\xC3\x89";
    ASSERT_TRUE(call("find_element", {{"app", app}, {"description", description}}));
    const std::string program = programs().back();
    EXPECT_EQ(program, find_element_program(app, description));
    const std::string name = escape_js(app);
    const std::string needle = escape_js("save \"" + core::unicode_lower(app) + "\" \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(program.substr(0, program.find('\n', 1) + 1), "\nvar app = Application(\"" + name + "\");\n");
    EXPECT_NE(program.find("\nvar proc = Application(\"System Events\").processes[\"" + name + "\"];\n"),
              std::string::npos);
    for (const char* field : {"desc", "name", "role"}) {
      EXPECT_NE(program.find(std::string("(") + field + " && " + field + ".toLowerCase().includes(\"" + needle + "\"))"),
                std::string::npos)
          << field;
    }
  }
}

TEST_F(Inspect, WindowLayouts) {
  struct Case {
    std::string action, fourth, fifth;
  };
  const std::vector<Case> cases = {
      {"maximize", "        set position of window 1 to {0, 25}", "        set size of window 1 to {1920, 1080}"},
      {"fullscreen", "        set position of window 1 to {0, 25}", "        set size of window 1 to {1920, 1080}"},
      {"left-half", "        set position of window 1 to {0, 25}", "        set size of window 1 to {960, 1080}"},
      {"right-half", "        set position of window 1 to {960, 25}", "        set size of window 1 to {960, 1080}"},
      {"center", "        set size of window 1 to {1200, 800}", "        set position of window 1 to {360, 140}"},
  };
  fakes_.add("osascript", reply("ignored"));
  for (const auto& c : cases) {
    EXPECT_EQ(*call("window_manage", {{"action", c.action}}), json("Window: " + c.action));
    EXPECT_EQ(scripts().back(), "tell application \"System Events\"\n"
                                "    set frontApp to name of first application process whose frontmost is true\n"
                                "    tell process frontApp\n" +
                                    c.fourth + "\n" + c.fifth +
                                    "\n    end tell\n"
                                    "end tell");
    EXPECT_EQ(fakes_.calls("osascript").back().argv.size(), 2u);
  }
  for (const char* bad_action : {"Maximize", "top-half", ""}) {
    const std::string bad = bad_action;
    EXPECT_EQ(call("window_manage", {{"action", bad}}).error(),
              "Unknown action: " + bad + ". Use maximize/left-half/right-half/center");
  }
  EXPECT_EQ(fakes_.calls("osascript").size(), cases.size());
  fakes_.add("osascript", reply("", "System Events got an error: not allowed assistive access.", 1));
  EXPECT_EQ(call("window_manage", {{"action", "center"}}).error(),
            "Window manage error: System Events got an error: not allowed assistive access.");
}

TEST_F(Inspect, WithoutOsascript) {
  for (const char* name : {"mouse_position", "screen_size", "frontmost_app", "list_all_windows"}) {
    auto r = call(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)") << name;
  }
  EXPECT_EQ(call("find_element", {{"app", "A"}, {"description", "b"}}).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(call("window_manage", {{"action", "center"}}).error(),
            "Window manage error: osascript error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quor::computer
