#include "scripts/runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/quoting.hpp"
#include "scripts/runner_internal.hpp"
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
    for (auto until = testkit::deadline_in(2s); !gone && std::chrono::steady_clock::now() < until;) {
      gone = ::kill(p, 0) != 0 && errno == ESRCH;
      if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << "process " << p << " left behind";
  }
}

// ---------------------------------------------------------------------------------------------
// The runner every module goes through

using V = std::vector<std::string>;

TEST_F(ScriptRunner, RunScriptPassesLanguagePiecesAndRunArgumentsAsTheyAre) {
  fakes_.add("osascript");
  struct Case {
    Script script;
    V argv;
  };
  const std::vector<Case> cases = {
      {applescript("return 1"), {"-e", "return 1"}},
      {jxa("Application('Finder').name()"), {"-l", "JavaScript", "-e", "Application('Finder').name()"}},
      {Script{ScriptLanguage::AppleScript, {"on run argv", "return item 1 of argv", "end run"}, {"-e", "$(id) 'x'"}},
       {"-e", "on run argv", "-e", "return item 1 of argv", "-e", "end run", "--", "-e", "$(id) 'x'"}},
      {Script{ScriptLanguage::JavaScript, {}, {"one", ""}}, {"-l", "JavaScript", "--", "one", ""}},
      {Script{ScriptLanguage::AppleScript, {""}, {}}, {"-e", ""}},
  };
  for (const auto& c : cases) ASSERT_TRUE(run_script(c.script));
  auto calls = fakes_.calls("osascript");
  ASSERT_EQ(calls.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(calls[i].argv, cases[i].argv) << i;
    // Never the application's own standard input, which is the headless channel.
    EXPECT_EQ(calls[i].stdin_data, "") << i;
  }
}

TEST_F(ScriptRunner, RunScriptAnswersWhatTheProcessDidWhateverItsExitStatus) {
  fakes_.add_rule("osascript", "fails", reply(" partial \n", " why \n", 3));
  fakes_.add("osascript", reply("\n fine \n", "a warning"));
  auto failed = run_script(applescript("fails"));
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_EQ(failed->stdout_trimmed(), "partial");
  EXPECT_EQ(failed->stderr_trimmed(), "why");
  auto fine = run_script(jxa("fine"));
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_TRUE(fine->success());
  EXPECT_EQ(fine->stdout_trimmed(), "fine");
}

TEST_F(ScriptRunner, RunScriptKeepsNoMoreOutputThanItsLimit) {
  fakes_.add("osascript", reply(std::string(5000, 'x'), std::string(3000, 'y')));
  auto bounded = run_script(jxa("x"), {.timeout = std::nullopt, .max_output = 1000});
  ASSERT_TRUE(bounded) << bounded.error().message;
  EXPECT_EQ(bounded->stdout_raw, std::string(1000, 'x'));
  EXPECT_TRUE(bounded->stdout_truncated);
  EXPECT_EQ(bounded->stderr_raw, std::string(1000, 'y'));
  auto whole = run_script(jxa("x"));
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->stdout_raw.size(), 5000u);
  EXPECT_FALSE(whole->stdout_truncated);
}

TEST_F(ScriptRunner, RunScriptTellsTheTimeOutAndTheMissingProgramApart) {
  auto missing = run_script(applescript("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, core::ProcessErrorKind::NotFound);

  fakes_.add("osascript", reply("late", "", 0, 30));
  auto late = run_script(applescript("x"), {.timeout = std::chrono::milliseconds(200), .max_output = std::nullopt});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, core::ProcessErrorKind::TimedOut);
}

// How the scripts module's reading of a run becomes a text, and which failures count as a
// time-out (a send that timed out must not be retried another way).
TEST_F(ScriptRunner, OutcomeTextsAndTheTimeOutFlag) {
  struct Case {
    std::optional<testkit::FakeReply> fake;  // none: no osascript at all
    std::optional<std::string> ok;
    std::string error_prefix;
    bool timed_out;
  };
  const std::vector<Case> cases = {
      {reply(" done \n"), "done", "", false},
      {reply("out", " refused \n", 1), std::nullopt, "refused", false},
      {reply("", "", 2), std::nullopt, "exit status 2", false},
      {reply("", "", 0, 30), std::nullopt, kScriptTimedOut, true},
      {std::nullopt, std::nullopt, "osascript error: ", false},
  };
  for (const auto& c : cases) {
    testkit::FakePrograms fakes;
    fakes.only_fakes();
    if (c.fake) fakes.add("osascript", *c.fake);
    auto r = detail::run_osascript_outcome(applescript("x"), std::chrono::milliseconds(c.timed_out ? 300 : 30000));
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, *c.ok);
      continue;
    }
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().text.rfind(c.error_prefix, 0), 0u) << r.error().text;
    EXPECT_EQ(r.error().timed_out, c.timed_out) << r.error().text;
  }
}

TEST_F(ScriptRunner, SpawnScriptStartsItDetachedWithTheSameArguments) {
  fakes_.add("osascript");
  auto pid = spawn_script(Script{ScriptLanguage::AppleScript, {"on run argv", "end run"}, {"a b"}});
  ASSERT_TRUE(pid) << pid.error().message;
  EXPECT_GT(*pid, 0);
  auto calls = wait_calls("osascript", 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (V{"-e", "on run argv", "-e", "end run", "--", "a b"}));
}

TEST_F(ScriptRunner, SpawnScriptsAfterRunsEachInTurnWithItsOwnArgumentsUnread) {
  fakes_.add("osascript");
  // Texts a shell would read as code if they were ever part of its command line.
  const std::string quote = "it's \"$2\" ${1} `id` $(id); exit 7 \\";
  const std::vector<Script> scripts = {
      Script{ScriptLanguage::AppleScript, {"on run argv", "return 'quoted' & \"x\"", "end run"}, {quote, "-n"}},
      jxa("'single' \"double\" $HOME"),
      Script{ScriptLanguage::AppleScript, {"on run argv", "end run"}, {"", "third\nline"}},
  };
  ASSERT_TRUE(spawn_scripts_after(0, scripts));
  auto calls = wait_calls("osascript", 3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].argv, (V{"-e", "on run argv", "-e", "return 'quoted' & \"x\"", "-e", "end run", "--", quote, "-n"}));
  EXPECT_EQ(calls[1].argv, (V{"-l", "JavaScript", "-e", "'single' \"double\" $HOME"}));
  EXPECT_EQ(calls[2].argv, (V{"-e", "on run argv", "-e", "end run", "--", "", "third\nline"}));
}

TEST_F(ScriptRunner, SpawnScriptsAfterStopsAtTheFirstFailure) {
  fakes_.add_rule("osascript", "second", reply("", "not allowed", 1));
  fakes_.add("osascript");
  auto shell = spawn_scripts_after(0, {applescript("first"), applescript("second"), applescript("third")});
  ASSERT_TRUE(shell) << shell.error().message;
  // Once the shell has ended (and been reaped) nothing more can start.
  bool ended = false;
  for (auto until = testkit::deadline_in(10s); !ended && std::chrono::steady_clock::now() < until;) {
    ended = ::kill(*shell, 0) != 0 && errno == ESRCH;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ended) << "the shell still runs";
  auto calls = fakes_.calls("osascript");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (V{"-e", "first"}));
  EXPECT_EQ(calls[1].argv, (V{"-e", "second"}));
}

TEST_F(ScriptRunner, SpawnScriptsAfterWithoutAShellIsAStartError) {
  OnlyFakeFolder only(fakes_);
  auto pid = spawn_scripts_after(5, {applescript("x")});
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().kind, core::ProcessErrorKind::NotFound);
}

// The literal rule itself is the quoting kit's (tests/core/quoting_test.cpp); here every hostile
// text comes back whole through the reading of a script's literals that the scripts' tests use.
TEST(ScriptsEscaping, AppleScriptLiteralRule) {
  for (const auto& t : hostile_texts()) {
    const auto literal = core::applescript_literal(t);
    ASSERT_TRUE(literal) << t;
    EXPECT_EQ(applescript_literals("x \"" + *literal + "\" y"), std::vector<std::string>{t}) << t;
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
