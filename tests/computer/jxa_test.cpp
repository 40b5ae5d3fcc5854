#include "computer/jxa.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "computer_fixture.hpp"
#include "core/process.hpp"

namespace quor::computer {
namespace {

using testing::ComputerTest;
using testing::reply;

TEST(KeyCode, NamesAreLowerCasedThenLookedUp) {
  struct Case {
    std::string name;
    std::optional<std::uint16_t> code;
  };
  const std::vector<Case> cases = {
      {"Return", 36}, {"ENTER", 36}, {"F5", 96},  {"a", 0},         {"T", 17},    {"5", 23},      {"6", 22},
      {"0", 29},      {"m", 46},     {"tab", 48}, {"space", 49},    {"BackSpace", 51}, {"esc", 53}, {"f1", 122},
      {"f8", 100},    {"leftArrow", 123}, {"right", 124}, {"down", 125}, {"UpArrow", 126},
      {"f9", std::nullopt}, {"home", std::nullopt}, {"", std::nullopt}, {" a", std::nullopt},
      {";", std::nullopt},  {"forwarddelete", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(keycode(c.name), c.code) << c.name;
}

TEST(ModifierFlags, WordsCombineByOrAndUnknownOnesAddNothing) {
  struct Case {
    std::vector<std::string> words;
    std::uint64_t flags;
  };
  const std::vector<Case> cases = {
      {{"cmd"}, 1048576},          {{"Command"}, 1048576},    {{"shift"}, 131072},
      {{"CTRL"}, 262144},          {{"control"}, 262144},     {{"alt"}, 524288},
      {{"option"}, 524288},        {{"cmd", "shift"}, 1179648}, {{"cmd", "cmd"}, 1048576},
      {{"hyper"}, 0},              {{}, 0},                   {{"cmd", "alt", "ctrl", "shift"}, 1966080},
  };
  for (const auto& c : cases) EXPECT_EQ(modifier_flags(c.words), c.flags);
}

TEST(Decimal, ShortestRoundTripWithoutExponent) {
  struct Case {
    double value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {640, "640"},   {12.5, "12.5"}, {-3, "-3"},   {0, "0"},         {0.1, "0.1"},
      {0.05, "0.05"}, {1.0 / 3, "0.3333333333333333"}, {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"}, {-0.25, "-0.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal(c.value), c.text) << c.text;
}

TEST(EscapeJs, TableOfCharacters) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"one\ntwo", "one\\ntwo"},
      {"cr\rlf", "cr\\rlf"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"tab\tbell\x07" "del\x7f", "tab\\u0009bell\\u0007del\\u007f"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"\\\"", "\\\\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_js(c.in), c.out) << c.in;
}

// A JavaScript engine reads every escaped text back as exactly the original, whatever it holds.
TEST(EscapeJs, AJavaScriptEngineReadsTheLiteralBackUnchanged) {
  const char* node = "/usr/bin/node";
  if (::access(node, X_OK) != 0) GTEST_SKIP() << "no " << node;
  std::vector<std::string> texts = scripts::testing::hostile_texts();
  texts.push_back("cr\r\ncr\r");
  texts.push_back("ls\xE2\x80\xA8ps\xE2\x80\xA9 end");
  texts.push_back(std::string("ctl\x01\x1f\x7f\0z", 8));
  texts.push_back("\"); require('child_process'); (\"");
  // One program holds every literal and prints each one's bytes in hex on a line of its own.
  std::string js = "for (const s of [\n";
  for (const auto& text : texts) js += "  \"" + escape_js(text) + "\",\n";
  js += "]) process.stdout.write(Buffer.from(s, 'utf8').toString('hex') + '\\n');\n";
  testkit::TempDir dir;
  const auto file = dir.path() / "literals.js";
  testkit::write_file(file, js);
  auto out = core::run_argv({node, file.string()}, std::chrono::seconds(60));
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->exit_code, 0) << out->stderr_text();
  std::string expected;
  static constexpr char kHex[] = "0123456789abcdef";
  for (const auto& text : texts) {
    for (unsigned char c : text) {
      expected += kHex[c >> 4];
      expected += kHex[c & 0xF];
    }
    expected += '\n';
  }
  EXPECT_EQ(out->stdout_raw, expected);
}

TEST(SplitPlus, KeepsEmptyParts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_plus("cmd+shift+t"), (V{"cmd", "shift", "t"}));
  EXPECT_EQ(split_plus("cmd+"), (V{"cmd", ""}));
  EXPECT_EQ(split_plus(""), V{""});
  EXPECT_EQ(split_plus("+"), (V{"", ""}));
  EXPECT_EQ(split_plus(" a + b "), (V{" a ", " b "}));
}

class Runner : public ComputerTest {};

TEST_F(Runner, AnswersTrimmedOutputOrTheFailure) {
  fakes_.add_rule("osascript", "good", reply("  result line\nsecond \n"));
  fakes_.add_rule("osascript", "bad", reply("ignored", "\n execution error: boom (-2700)\n", 1));
  fakes_.add("osascript", reply("", "", 3));
  EXPECT_EQ(*run_jxa("good"), "result line\nsecond");
  EXPECT_EQ(run_jxa("bad").error(), "JXA failed: execution error: boom (-2700)");
  EXPECT_EQ(run_jxa("silent").error(), "JXA failed: exit status 3");
  EXPECT_EQ(programs(), (std::vector<std::string>{"good", "bad", "silent"}));
  // The inspections' form looks at the output only.
  EXPECT_EQ(*run_jxa_output("bad"), "ignored");
}

TEST_F(Runner, WithoutOsascript) {
  EXPECT_EQ(run_jxa("x").error(), "JXA error: No such file or directory (os error 2)");
  EXPECT_EQ(run_jxa_output("x").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quor::computer
