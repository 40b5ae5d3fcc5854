#include "scripts/runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "scripts_fixture.hpp"

namespace quor::scripts {
namespace {

using testing::applescript_literals;
using testing::hostile_texts;
using testing::ScriptsTest;
using namespace std::chrono_literals;

class ScriptRunner : public ScriptsTest {};

TEST_F(ScriptRunner, NotifyEscapesTitleAndBodyExactly) {
  fakes_.add("osascript", reply("whatever it prints\n"));
  const std::string body = "C:\\dir \"quoted\"\nsecond line caf\xC3\xA9";
  auto r = notify("Say \"hi\"", body);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "notified");
  auto calls = fakes_.calls("osascript");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{
                               "-e", "display notification \"C:\\\\dir \\\"quoted\\\"\nsecond line caf\xC3\xA9\" "
                                     "with title \"Say \\\"hi\\\"\""}));
  EXPECT_EQ(calls[0].stdin_data, "");
}

TEST_F(ScriptRunner, NotifyKeepsEveryHostileTextInsideItsLiteral) {
  fakes_.add("osascript");
  for (const auto& t : hostile_texts()) {
    ASSERT_TRUE(notify(t + "!", t));
  }
  auto all = scripts();
  ASSERT_EQ(all.size(), hostile_texts().size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(applescript_literals(all[i]), (std::vector<std::string>{hostile_texts()[i], hostile_texts()[i] + "!"}))
        << all[i];
  }
}

TEST_F(ScriptRunner, FailuresCarryTrimmedStandardErrorWithTheirPrefix) {
  fakes_.add("osascript", reply("ignored output", "  boom \n", 1));
  EXPECT_EQ(notify("t", "b").error(), "Notification error: boom");
  EXPECT_EQ(script_jxa("x").error(), "JXA failed: boom");
  EXPECT_EQ(run_osascript({"-e", "x"}).error(), "boom");
}

TEST_F(ScriptRunner, EmptyStandardErrorEndsWithTheExitStatus) {
  fakes_.add("osascript", reply("", "", 1));
  EXPECT_EQ(script_applescript("error").error(), "AppleScript failed: exit status 1");
  EXPECT_EQ(run_osascript({"-e", "x"}).error(), "exit status 1");
  fakes_.add("osascript", reply("", " \n", 4));
  EXPECT_EQ(script_jxa("x").error(), "JXA failed: exit status 4");
}

TEST_F(ScriptRunner, SuccessIsTrimmedOutputWithInnerLinesKept) {
  fakes_.add_rule("osascript", "empty", reply("\n \n"));
  fakes_.add("osascript", reply("\n  one\ntwo  \n\n", "warning", 0));
  EXPECT_EQ(*script_applescript("code"), "one\ntwo");
  EXPECT_EQ(*script_applescript("empty"), "");
}

TEST_F(ScriptRunner, ScriptTextIsPassedUnchanged) {
  fakes_.add("osascript", reply("ok"));
  const std::string code = "return \"a\" & \"b\" -- $(id)";
  ASSERT_TRUE(script_applescript(code));
  ASSERT_TRUE(script_jxa("JSON.stringify({a: \"$HOME\"})"));
  auto calls = fakes_.calls("osascript");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-e", code}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"-l", "JavaScript", "-e", "JSON.stringify({a: \"$HOME\"})"}));
}

TEST_F(ScriptRunner, MissingOsascriptIsAStartError) {
  auto r = script_applescript("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("AppleScript failed: osascript error: ", 0), 0u) << r.error();
}

TEST_F(ScriptRunner, TimeOutAnswersAtTheLimitAndEndsTheChild) {
  const auto pids = home_.path() / "pids";
  fakes_.add_script("osascript", "echo $$ > '" + pids.string() + "'\nsleep 60 &\necho $! >> '" + pids.string() +
                                     "'\nwait\n");
  const auto started = std::chrono::steady_clock::now();
  auto r = run_osascript({"-e", "delay 20"}, 1500ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Script timed out after 30s \xE2\x80\x94 the target app may be frozen or unresponsive");
  // Under the child's 60 s, so the time-out ended it; the rest is margin for a busy machine.
  EXPECT_LT(took, 30s);
  EXPECT_GE(took, 1400ms);

  std::ifstream in(pids);
  std::vector<pid_t> seen;
  for (pid_t p; in >> p;) seen.push_back(p);
  ASSERT_EQ(seen.size(), 2u);
  for (pid_t p : seen) {
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = ::kill(p, 0) != 0 && errno == ESRCH;
      if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << "process " << p << " left behind";
  }
}

TEST(ScriptsEscaping, AppleScriptLiteralRule) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"\\\"", "\\\\\\\""},
      {"line\nbreak\ttab", "line\nbreak\ttab"},
      {"$(id) `id`", "$(id) `id`"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_applescript(c.in), c.out) << c.in;
  for (const auto& t : hostile_texts()) {
    EXPECT_EQ(applescript_literals("x \"" + escape_applescript(t) + "\" y"), std::vector<std::string>{t}) << t;
  }
}

TEST(ScriptsEscaping, UrlencodingSimpleTouchesOnlySpaceAmpersandQuestionMark) {
  EXPECT_EQ(urlencoding_simple("jazz & blues?"), "jazz%20%26%20blues%3F");
  EXPECT_EQ(urlencoding_simple("New York"), "New%20York");
  EXPECT_EQ(urlencoding_simple("100%20+#/=caf\xC3\xA9"), "100%20+#/=caf\xC3\xA9");
  EXPECT_EQ(urlencoding_simple(""), "");
}

}  // namespace
}  // namespace quor::scripts
