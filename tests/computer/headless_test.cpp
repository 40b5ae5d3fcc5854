// The computer-use rows through the real program: what `osascript` is handed when the page's
// calls arrive on the headless channel.
#include <gtest/gtest.h>

#include "computer/jxa.hpp"
#include "headless_child.hpp"
#include "scripts_fixture.hpp"

namespace quor::computer {
namespace {

TEST(HeadlessComputer, KeyPressAndABatchReachOsascriptAsBuilt) {
  testkit::TempHome home;
  testkit::FakePrograms fakes;
  fakes.only_fakes();
  fakes.add("osascript");
  testkit::HeadlessChild client;
  ASSERT_TRUE(client.started());

  auto pressed = client.call("key_press", {{"combo", "cmd+shift+t"}});
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->dump(), R"({"id":1,"ok":"Pressed cmd+shift+t"})");
  auto unknown = client.call("key_press", {{"combo", "cmd+"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->dump(), R"({"error":"Unknown key: ","id":2})");

  const json actions = json::array({
      {{"type", "click"}, {"x", 100}, {"y", 200}},
      json::array({"type", nullptr, nullptr, nullptr, nullptr, "hi", nullptr, nullptr, nullptr, nullptr}),
      {{"type", "key"}, {"key", "cmd+s"}, {"delay_ms", 500}},
      {{"type", "delay"}},
  });
  auto batch = client.call("batch_actions", {{"actions", actions}});
  ASSERT_TRUE(batch);
  EXPECT_EQ((*batch)["ok"], "Executed 4 actions") << batch->dump();
  auto empty = client.call("batch_actions", {{"actions", json::array()}});
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["ok"], "No actions") << empty->dump();
  EXPECT_EQ(client.finish(), 0);

  auto calls = fakes.calls("osascript");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv.at(3),
            "\nObjC.import('CoreGraphics');\nvar src = $.CGEventSourceCreate(1);\n"
            "var down = $.CGEventCreateKeyboardEvent(src, 17, true);\n$.CGEventSetFlags(down, 1179648);\n"
            "$.CGEventPost(0, down);\ndelay(0.02);\nvar up = $.CGEventCreateKeyboardEvent(src, 17, false);\n"
            "$.CGEventSetFlags(up, 1179648);\n$.CGEventPost(0, up);\n");
  const std::string program = calls[1].argv.at(3);
  const std::string tail = "\nclickAt(100,200);\ndelay(0.05);\ntypeStr(\"hi\");\ndelay(0.05);\npressKey(1,1048576);\n"
                           "delay(0.5);\ndelay(0.1);";
  ASSERT_GE(program.size(), tail.size());
  EXPECT_EQ(program.substr(program.size() - tail.size()), tail);
  EXPECT_EQ(program.rfind("ObjC.import('CoreGraphics');\nObjC.import('AppKit');\n", 0), 0u);
}

}  // namespace
}  // namespace quor::computer
