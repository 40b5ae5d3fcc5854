#include "scripts/system_control.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "scripts/commands.hpp"
#include "scripts_fixture.hpp"

namespace quor::scripts {
namespace {

using testing::applescript_literals;
using testing::hostile_texts;
using testing::ScriptsTest;
using V = std::vector<std::string>;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SystemControl : public ScriptsTest {
 protected:
  void SetUp() override {
    ScriptsTest::SetUp();
    // The fixture's tool folder links the real `kill`; a fake of that name always comes first.
    fakes_.add("kill");
    fakes_.add("pkill", reply("", "", 1));
    fakes_.add("killall");
  }
  // Waits for a detached group to end by itself, then ends what is left of it, so nothing a test
  // started outlives it. A zombie member counts until the background reaper collects it.
  static void end_group(pid_t group) {
    auto alive = [group] { return ::kill(-group, 0) == 0 || errno != ESRCH; };
    for (auto until = testkit::deadline_in(std::chrono::seconds(10)); alive() && std::chrono::steady_clock::now() < until;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (alive()) {
      ADD_FAILURE() << "process group " << group << " still runs";
      ::kill(-group, SIGKILL);
      for (auto until = testkit::deadline_in(std::chrono::seconds(10)); alive() && std::chrono::steady_clock::now() < until;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(alive());
  }
};

// ---------------------------------------------------------------------------------------------
// Dark mode and Do Not Disturb

TEST_F(SystemControl, DarkModeRequestsTheOppositeAndReportsWhatItReadsAfterwards) {
  const std::string to_dark =
      "do shell script \"osascript -e 'tell application \\\"System Events\\\" to tell appearance preferences to set "
      "dark mode to true' &\"";
  const std::string to_light =
      "do shell script \"osascript -e 'tell application \\\"System Events\\\" to tell appearance preferences to set "
      "dark mode to false' &\"";
  struct Case {
    std::optional<std::string> before, after;
    bool have_defaults;
    std::string script, answer;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "Dark", true, to_dark, "Dark mode: on"},
      {"Dark", std::nullopt, true, to_light, "Dark mode: off"},
      {"Dark", "Dark", true, to_light, "Dark mode: on"},  // the switch took longer than the wait
      {"Light", "Light", true, to_dark, "Dark mode: off"},
      {std::nullopt, std::nullopt, false, to_dark, "Dark mode: off"},
  };
  for (const auto& c : cases) {
    testkit::FakePrograms fakes;
    fakes.only_fakes();
    testkit::TempDir state;
    fakes.add("osascript");
    if (c.have_defaults) {
      const auto marker = state.path() / "read";
      auto answer = [](const std::optional<std::string>& t) {
        return t ? "printf '%s\\n' '" + *t + "'" : std::string("exit 1");
      };
      fakes.add_script("defaults", "if [ -e '" + marker.string() + "' ]; then " + answer(c.after) + "; else : > '" +
                                       marker.string() + "'; " + answer(c.before) + "; fi");
    }
    EXPECT_EQ(system_dark_mode_toggle(DarkModeOptions{10ms}), c.answer);
    if (c.have_defaults) {
      for (const auto& call : fakes.calls("defaults")) EXPECT_EQ(call.argv, (V{"read", "-g", "AppleInterfaceStyle"}));
      EXPECT_EQ(fakes.calls("defaults").size(), 2u);
    }
    const auto deadline = quor::testkit::deadline_in(10s);
    while (fakes.calls("osascript").empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(fakes.calls("osascript").size(), 1u);
    EXPECT_EQ(fakes.calls("osascript")[0].argv, (V{"-e", c.script}));
  }
}

TEST_F(SystemControl, DoNotDisturbWritesTheOppositeAndRestartsNotificationCenter) {
  struct Case {
    std::optional<std::string> read;
    std::string written, answer;
  };
  for (const Case& c : std::vector<Case>{{"1", "0", "DND off"}, {"0", "1", "DND on"}, {std::nullopt, "1", "DND on"}}) {
    testkit::FakePrograms fakes;
    fakes.only_fakes();
    fakes.add("killall", reply("", "No matching processes", 1));
    if (c.read) {
      fakes.add_rule("defaults", "^-currentHost read", reply(*c.read + "\n"));
    } else {
      fakes.add_rule("defaults", "^-currentHost read", reply("", "does not exist", 1));
    }
    fakes.add("defaults");
    EXPECT_EQ(*system_dnd_toggle(), c.answer);
    auto calls = fakes.calls("defaults");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv, (V{"-currentHost", "read", "com.apple.notificationcenterui", "doNotDisturb"}));
    EXPECT_EQ(calls[1].argv,
              (V{"-currentHost", "write", "com.apple.notificationcenterui", "doNotDisturb", "-bool", c.written}));
    EXPECT_EQ(fakes.calls("killall").at(0).argv, V{"NotificationCenter"});
  }
}

TEST_F(SystemControl, DoNotDisturbWithoutDefaultsFailsWithTheSystemsWords) {
  auto r = system_dnd_toggle();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  EXPECT_TRUE(fakes_.calls("killall").empty());
}

// ---------------------------------------------------------------------------------------------
// Quitting and killing applications

TEST(LiteralPattern, MatchesExactlyTheNameAsAnExtendedExpression) {
  const std::vector<std::string> names = {"Safari", "Foo (Beta)+", "a.b", "x*y?", "[ab]{2}|c", "^$\\", "C++ Builder"};
  for (const auto& name : names) {
    const std::regex re(literal_pattern(name), std::regex::extended);
    EXPECT_TRUE(std::regex_search("/Applications/" + name + ".app --flag", re)) << name;
    // What the name would match as an expression of its own must no longer match.
    std::string other = name;
    other.insert(other.size() / 2, "Z");
    EXPECT_FALSE(std::regex_search(other, re)) << name;
  }
  EXPECT_EQ(literal_pattern("Foo (Beta)+"), "Foo \\(Beta\\)\\+");
  EXPECT_EQ(literal_pattern("Mail"), "Mail");
}

TEST_F(SystemControl, KillAppQuitsThenKillsByTheLiteralName) {
  fakes_.add("osascript");
  fakes_.add("pkill");
  EXPECT_EQ(*kill_app("Safari", {0ms, std::nullopt}), "Killed: Safari");
  EXPECT_EQ(only_script(), "tell application \"Safari\" to quit");
  EXPECT_EQ(fakes_.calls("pkill").at(0).argv, (V{"-f", "--", "Safari"}));

  fakes_.add("osascript", reply("", "execution error: Can\u2019t get application \"Foo (Beta)+\". (-1728)", 1));
  fakes_.add("pkill", reply("", "", 1));
  EXPECT_EQ(*kill_app("Foo (Beta)+", {0ms, std::nullopt}), "App 'Foo (Beta)+' was already closed or not found");
  EXPECT_EQ(fakes_.calls("pkill").at(1).argv, (V{"-f", "--", "Foo \\(Beta\\)\\+"}));
}

TEST_F(SystemControl, KillAppThatQuitOnRequestAnswersKilled) {
  // The quit request worked, so pkill (exit status 1: no process matched) finds nothing left.
  fakes_.add("osascript");
  fakes_.add("pkill", reply("", "", 1));
  EXPECT_EQ(*kill_app("Foo", {0ms, std::nullopt}), "Killed: Foo");
  EXPECT_EQ(fakes_.calls("pkill").size(), 1u);
}

TEST_F(SystemControl, KillAppIgnoresAFailedQuitRequest) {
  fakes_.add("osascript", reply("", "execution error", 1));
  fakes_.add("pkill");
  EXPECT_EQ(*kill_app("Stuck", {0ms, std::nullopt}), "Killed: Stuck");
  EXPECT_EQ(fakes_.calls("pkill").size(), 1u);
}

TEST_F(SystemControl, KillAppKeepsHostileNamesInsideTheQuitLiteral) {
  fakes_.add("osascript");
  for (const auto& name : hostile_texts()) {
    if (name.empty() || name == "\"") continue;  // refused before anything runs (below)
    auto r = kill_app(name, {0ms, OwnProcess{{"Quor"}, "/opt/quor/hey-quor"}});
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(applescript_literals(scripts().back()), V{name}) << name;
    EXPECT_EQ(fakes_.calls("pkill").back().argv.back(), literal_pattern(name));
  }
}

TEST_F(SystemControl, KillAppRefusesNamesThatWouldEndAnythingOfOurs) {
  fakes_.add("osascript");
  const OwnProcess own{{"Quor", "hey-quor", "quor-gateway"}, "/Applications/Quor.app/Contents/MacOS/hey-quor --headless"};
  struct Case {
    std::string name, error;
  };
  const std::vector<Case> cases = {
      {"", "No application name given"},
      {"  \t ", "No application name given"},
      {".", "Not an application name: '.'"},
      {"*", "Not an application name: '*'"},
      {" - ", "Not an application name: ' - '"},
      {"Quor", "Refusing to stop Quor's own processes: 'Quor'"},
      {"quor", "Refusing to stop Quor's own processes: 'quor'"},
      {"HEY-QUOR", "Refusing to stop Quor's own processes: 'HEY-QUOR'"},
      {"Quor.app", "Refusing to stop Quor's own processes: 'Quor.app'"},
      {"quor-gateway", "Refusing to stop Quor's own processes: 'quor-gateway'"},
      {"MacOS/hey", "Refusing to stop Quor's own processes: 'MacOS/hey'"},
      {"--headless", "Refusing to stop Quor's own processes: '--headless'"},
  };
  for (const auto& c : cases) {
    auto r = kill_app(c.name, {0ms, own});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(fakes_.calls("osascript").empty());
  EXPECT_TRUE(fakes_.calls("pkill").empty());
}

TEST_F(SystemControl, KillAppKnowsThisProcess) {
  const OwnProcess own = own_process();
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  const std::string base = std::filesystem::path(std::string(exe, static_cast<std::size_t>(n))).filename();
  EXPECT_NE(std::find(own.names.begin(), own.names.end(), base), own.names.end());
  EXPECT_NE(own.command_line.find(base), std::string::npos);
  // The test program's own name is refused through the real row, and nothing is signalled.
  std::vector<core::CommandRow> rows = scripts_commands(home_.path());
  for (const std::string& name : {base, std::string("."), std::string("hey-quor")}) {
    auto r = testkit::call_row(rows, "kill_app", {{"name", name}});
    EXPECT_FALSE(r) << name;
  }
  EXPECT_TRUE(fakes_.calls("osascript").empty());
  EXPECT_TRUE(fakes_.calls("pkill").empty());
}

TEST_F(SystemControl, KillAppWithoutPkillFailsWithTheSystemsWords) {
  fakes_.add("osascript");
  std::filesystem::remove(fakes_.dir() / "pkill");
  auto r = kill_app("Safari", {0ms, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
}

TEST_F(SystemControl, KillAppRowWaitsTheGraceBeforeKilling) {
  fakes_.add("osascript");
  std::vector<core::CommandRow> rows = scripts_commands(home_.path());
  const auto start = std::chrono::steady_clock::now();
  auto r = testkit::call_row(rows, "kill_app", {{"name", "TextEdit"}});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(*r, json("Killed: TextEdit"));
}

// ---------------------------------------------------------------------------------------------
// Keeping the Mac awake

TEST_F(SystemControl, CaffeinateStartsDetachedAndPrintsOnlyWithAReason) {
  fakes_.add("caffeinate");
  StartedCaffeinates started;
  ::testing::internal::CaptureStdout();
  auto pid = caffeinate_start(std::nullopt, started);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_GT(*pid, 0u);
  EXPECT_TRUE(started.contains(static_cast<int>(*pid)));

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(caffeinate_start("long build", started));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Quor] Caffeinate started: Quor: long build\n");
  auto calls = wait_calls("caffeinate", 2);
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) EXPECT_EQ(call.argv, (V{"-d", "-i"}));
}

TEST_F(SystemControl, CaffeinateStartWithoutTheProgram) {
  StartedCaffeinates started;
  auto r = caffeinate_start(std::nullopt, started);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Cannot start caffeinate: ", 0), 0u) << r.error();
}

TEST_F(SystemControl, CaffeinateStopSignalsOnlyAKeepAwakeProcess) {
  const std::string kNotFound = "Process not found or already stopped";
  struct Case {
    std::string name;
    std::uint32_t pid;
    std::optional<std::string> ps_says;  // none: no ps at all
    bool ours;                           // started by caffeinate_start
    int kill_status;
    std::string answer;  // "stopped" or the error
    bool signalled;
  };
  const std::vector<Case> cases = {
      {"zero", 0, "caffeinate", true, 0, kNotFound, false},
      {"past a pid", 2147483648u, "caffeinate", true, 0, kNotFound, false},
      {"keep-awake", 4242, "/usr/bin/caffeinate", false, 0, "stopped", true},
      {"ours", 4242, "caffeinate", true, 0, "stopped", true},
      {"another program", 4242, "/Applications/Safari.app/Contents/MacOS/Safari", true, 0, kNotFound, false},
      {"gone", 4242, "", true, 0, kNotFound, false},
      {"no ps, ours", 4242, std::nullopt, true, 0, "stopped", true},
      {"no ps, not ours", 4242, std::nullopt, false, 0, kNotFound, false},
      {"kill refuses", 4242, "caffeinate", true, 1, kNotFound, true},
  };
  for (const auto& c : cases) {
    testkit::FakePrograms fakes;
    fakes.only_fakes();
    fakes.add("kill", reply("", "", c.kill_status));
    if (c.ps_says) fakes.add("ps", reply(*c.ps_says + "\n"));
    StartedCaffeinates started;
    if (c.ours) started.add(static_cast<int>(c.pid));
    ::testing::internal::CaptureStdout();
    auto r = caffeinate_stop(c.pid, started);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r ? *r : r.error(), c.answer) << c.name;
    auto kills = fakes.calls("kill");
    if (c.signalled) {
      ASSERT_EQ(kills.size(), 1u) << c.name;
      EXPECT_EQ(kills[0].argv, V{std::to_string(c.pid)}) << c.name;
    } else {
      EXPECT_TRUE(kills.empty()) << c.name;
    }
    if (c.ps_says && c.pid == 4242) {
      EXPECT_EQ(fakes.calls("ps").at(0).argv, (V{"-p", "4242", "-o", "comm="})) << c.name;
    }
    EXPECT_EQ(printed, r ? "[Quor] Caffeinate stopped (pid 4242)\n" : "") << c.name;
    if (r) {
      EXPECT_FALSE(started.contains(4242)) << c.name;
    }
  }
}

TEST_F(SystemControl, CaffeinateStopWithoutKill) {
  fakes_.add_script("ps", "printf 'caffeinate\\n'");
  StartedCaffeinates started;
  OnlyFakeFolder only(fakes_);
  std::filesystem::remove(fakes_.dir() / "kill");
  auto r = caffeinate_stop(77, started);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Kill error: ", 0), 0u) << r.error();
}

TEST_F(SystemControl, CaffeinateRowsShareWhatWasStarted) {
  fakes_.add("caffeinate");
  std::vector<core::CommandRow> rows = scripts_commands(home_.path());
  auto pid = testkit::call_row(rows, "caffeinate_start", {{"reason", nullptr}});
  ASSERT_TRUE(pid && pid->is_number_unsigned()) << (pid ? pid->dump() : pid.error());
  const std::uint32_t id = pid->get<std::uint32_t>();
  // No ps here: the record of what the start row began is all the stop row has to go on.
  EXPECT_EQ(testkit::call_row(rows, "caffeinate_stop", {{"pid", id + 1}}).error(),
            "Process not found or already stopped");
  // Another table's rows never saw that process.
  std::vector<core::CommandRow> others = scripts_commands(home_.path());
  EXPECT_FALSE(testkit::call_row(others, "caffeinate_stop", {{"pid", id}}));
  EXPECT_TRUE(fakes_.calls("kill").empty());
  EXPECT_EQ(*testkit::call_row(rows, "caffeinate_stop", {{"pid", id}}), json("stopped"));
  ASSERT_EQ(fakes_.calls("kill").size(), 1u);
  EXPECT_EQ(fakes_.calls("kill")[0].argv, V{std::to_string(id)});
  EXPECT_EQ(testkit::call_row(rows, "caffeinate_stop", {{"pid", id}}).error(), "Process not found or already stopped");
  EXPECT_EQ(fakes_.calls("kill").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Timers

TEST_F(SystemControl, TimerAnswersTheDurationAndLabel) {
  fakes_.add("osascript");
  struct Case {
    std::uint64_t seconds;
    std::optional<std::string> label;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {90, std::nullopt, "Timer set for 1m 30s \xE2\x80\x94 \"Timer done!\""},
      {45, "Tea", "Timer set for 45s \xE2\x80\x94 \"Tea\""},
      {60, "x", "Timer set for 1m 0s \xE2\x80\x94 \"x\""},
      {3725, "", "Timer set for 62m 5s \xE2\x80\x94 \"\""},
  };
  // The timer's shell runs detached in a process group of its own. Its sleep fails at once (no
  // notification follows) after noting that group, so the test can see the shell end before it
  // returns: a shell left behind would outlive the fake folders it runs from.
  testkit::TempDir notes;
  const fs::path groups = notes.path() / "groups";
  fakes_.add_script("sleep", "read -r _ _ _ _ __pg _ < /proc/$$/stat; printf '%s\\n' \"$__pg\" >> '" +
                                 groups.string() + "'; exit 1");
  std::size_t started = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(*set_timer(c.seconds, c.label), c.answer);
    ++started;
    std::vector<pid_t> seen;
    for (auto until = testkit::deadline_in(10s); seen.size() < started && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(10ms);
      seen.clear();
      std::ifstream in(groups);
      for (long pg; in >> pg;) seen.push_back(static_cast<pid_t>(pg));
    }
    ASSERT_EQ(seen.size(), started) << "the timer's shell never ran its sleep";
    end_group(seen.back());
  }
  EXPECT_TRUE(fakes_.calls("osascript").empty());
}

TEST_F(SystemControl, TimerHandsTheLabelToTheNotificationAsOneArgument) {
  fakes_.add("osascript");
  std::size_t expected_calls = 0;
  for (const auto& label : hostile_texts()) {
    ASSERT_TRUE(set_timer(0, label));
    expected_calls += 2;
    auto calls = wait_calls("osascript", expected_calls);
    ASSERT_EQ(calls.size(), expected_calls) << label;
    // The two calls of one timer are in order; timers started earlier have finished by now.
    EXPECT_EQ(calls[expected_calls - 2].argv,
              (V{"-e", "on run argv", "-e", "display notification (item 1 of argv) with title \"Quor Timer\"", "-e",
                 "end run", "--", label}))
        << label;
    EXPECT_EQ(calls[expected_calls - 1].argv, (V{"-e", "beep 2"}));
  }
  // Nothing else ran: the label never reached a shell as text.
  EXPECT_TRUE(fakes_.calls("kill").empty());
}

TEST_F(SystemControl, TimerStopsAfterAFailedNotification) {
  fakes_.add("osascript", reply("", "not allowed", 1));
  ASSERT_TRUE(set_timer(0, std::string("Done")));
  ASSERT_EQ(wait_calls("osascript", 1).size(), 1u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fakes_.calls("osascript").size(), 1u);
}

TEST_F(SystemControl, TimerWithoutAShell) {
  OnlyFakeFolder only(fakes_);
  auto r = set_timer(5, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Timer error: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace quor::scripts
