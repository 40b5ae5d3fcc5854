#include "core/process.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support/testkit.hpp"

namespace quor::core {
namespace {

using namespace std::chrono_literals;
using testkit::FakeReply;

class ProcessTest : public ::testing::Test {
 protected:
  testkit::TempHome home;
  testkit::FakePrograms fakes;
};

ProcessOptions options_of(std::vector<std::string> argv) {
  ProcessOptions options;
  options.argv = std::move(argv);
  return options;
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char process_state(int pid) {
  std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

// Waits until the process is gone; a zombie counts as ended when `zombie_ok` (an orphan whose
// reaping is up to whoever adopted it).
bool ends_within(int pid, std::chrono::milliseconds limit, bool zombie_ok) {
  auto deadline = quor::testkit::deadline_in(limit);
  while (std::chrono::steady_clock::now() < deadline) {
    char state = process_state(pid);
    if (state == 0 || (zombie_ok && state == 'Z')) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(ProcessTest, DecodesInvalidUtf8AsReplacementAndTrims) {
  auto out = run_process(options_of({"printf", "\\377ok \\n"}));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_raw, "\xffok \n");
  EXPECT_EQ(out->stdout_text(), "\xEF\xBF\xBDok \n");
  EXPECT_EQ(out->stdout_trimmed(), "\uFFFDok");
  EXPECT_EQ(out->exit_code, 0);
}

TEST_F(ProcessTest, RunTextAnswersTrimmedStdoutOrTrimmedStderr) {
  auto good = run_text({"sh", "-c", "printf '  fine\\n\\n'; echo noise >&2"});
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, "fine");

  auto bad = run_text({"sh", "-c", "echo partial; printf '\\n  disk is full  \\n' >&2; exit 3"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "disk is full");

  // A failure without any standard error still says what happened.
  auto silent = run_text({"sh", "-c", "exit 4"});
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "sh exited with status 4");
}

TEST_F(ProcessTest, MissingProgramIsToldApartFromExitStatus127) {
  for (std::string missing : {"quor-surely-missing-program", "/nonexistent/dir/prog"}) {
    auto out = run_process(options_of({missing}));
    ASSERT_FALSE(out) << missing;
    EXPECT_EQ(out.error().kind, ProcessErrorKind::NotFound) << missing;
    EXPECT_EQ(out.error().message, "No such file or directory (os error 2)");
  }
  // A file on PATH without the execute bit is not a program either.
  testkit::write_file(fakes.dir() / "notexec", "#!/bin/sh\n");
  auto plain = run_process(options_of({"notexec"}));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, ProcessErrorKind::NotFound);

  fakes.add("gone-wrong", FakeReply{"", "command not found\n", 127});
  auto exited = run_process(options_of({"gone-wrong"}));
  ASSERT_TRUE(exited) << exited.error().message;
  EXPECT_EQ(exited->exit_code, 127);
  EXPECT_EQ(exited->stderr_trimmed(), "command not found");

  auto text = run_text({"quor-surely-missing-program"});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "No such file or directory (os error 2)");
}

TEST_F(ProcessTest, ArgumentsAndStdinArriveVerbatim) {
  fakes.add("fetcher", FakeReply{"200", "", 0});
  std::vector<std::string> args = {"-w", "%{http_code}", "$HOME", "a b", "*", "", "'\"`;|", "line\nbreak"};
  std::vector<std::string> argv = {"fetcher"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options = options_of(argv);
  options.stdin_data = std::string("in\0put", 6);
  auto out = run_process(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_raw, "200");
  auto calls = fakes.calls("fetcher");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, args);
  EXPECT_EQ(calls[0].stdin_data, std::string("in\0put", 6));
}

TEST_F(ProcessTest, EnvironmentOverlayReachesTheChild) {
  ::setenv("QUOR_INHERITED", "from parent", 1);
  ::setenv("QUOR_REPLACED", "old", 1);
  fakes.record_env({"QUOR_INHERITED", "QUOR_REPLACED", "QUOR_NEW", "QUOR_UNSET"});
  fakes.add("envy");
  ProcessOptions options = options_of({"envy"});
  options.env = {{"QUOR_REPLACED", "new"}, {"QUOR_NEW", "x=y z"}};
  ASSERT_TRUE(run_process(options));
  auto calls = fakes.calls("envy");
  ASSERT_EQ(calls.size(), 1u);
  std::map<std::string, std::string> expected = {
      {"QUOR_INHERITED", "from parent"}, {"QUOR_REPLACED", "new"}, {"QUOR_NEW", "x=y z"}};
  EXPECT_EQ(calls[0].env, expected);
  ::unsetenv("QUOR_INHERITED");
  ::unsetenv("QUOR_REPLACED");
}

TEST_F(ProcessTest, OverlayPathIsTheOneSearched) {
  testkit::TempDir other;
  testkit::write_file(other.path() / "only-here", "#!/bin/sh\necho found\n");
  std::filesystem::permissions(other.path() / "only-here", std::filesystem::perms::owner_all);
  ProcessOptions options = options_of({"only-here"});
  EXPECT_EQ(run_process(options).error().kind, ProcessErrorKind::NotFound);
  options.env["PATH"] = other.path().string() + ":/usr/bin:/bin";
  auto out = run_process(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_trimmed(), "found");
}

TEST_F(ProcessTest, TimeOutKillsTheWholeGroupBeforeItsWorkEnds) {
  testkit::TempDir dir;
  auto pidfile = dir.path() / "pid";
  // Written by the shell only once its background sleep has ended by itself: a run ended by its
  // time-out never gets there.
  auto finished = dir.path() / "finished";
  // The shell must have started its background sleep before the time-out ends it: on a busy
  // machine it may not have within the first bound, and then the next, longer one is tried.
  int grandchild = 0;
  for (auto timeout : {300ms, 2000ms, 10000ms}) {
    SCOPED_TRACE("time-out " + std::to_string(timeout.count()) + " ms");
    std::filesystem::remove(pidfile);
    ProcessOptions options = options_of({"sh", "-c", "sleep 30 & echo $! > \"$1\"; wait; echo done > \"$2\"", "sh",
                                         pidfile.string(), finished.string()});
    options.timeout = timeout;
    auto start = std::chrono::steady_clock::now();
    auto out = run_process(options);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ProcessErrorKind::TimedOut);
    EXPECT_EQ(out.error().message, "timed out after " + std::to_string(timeout.count()) + " ms");
    EXPECT_FALSE(std::filesystem::exists(finished)) << "the run waited for the sleep instead of ending it";
    EXPECT_GE(took, timeout - 10ms);
    std::string written = std::filesystem::exists(pidfile) ? testkit::read_file(pidfile) : "";
    if (written.ends_with('\n')) {
      grandchild = std::stoi(written);
      break;
    }
  }
  ASSERT_GT(grandchild, 0) << "the shell never started its background sleep";
  EXPECT_TRUE(ends_within(grandchild, 5s, /*zombie_ok=*/true)) << "the background sleep survived";
}

TEST_F(ProcessTest, ACancelEndsTheWholeGroupFromAnotherThreadAndOnlyItsOwnRun) {
  testkit::TempDir dir;
  auto pidfile = dir.path() / "pid";
  struct Case {
    const char* name;
    bool before_start;  // cancelled before the run began
  };
  for (const Case& c : {Case{"while it runs", false}, Case{"before it starts", true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pidfile);
    ProcessOptions options = options_of({"sh", "-c", "sleep 100000 & echo $! > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; wait",
                                         "sh", pidfile.string()});
    options.cancel = std::make_shared<ProcessCancel>();
    if (c.before_start) options.cancel->cancel();
    auto run = std::async(std::launch::async, [&] { return run_process(options); });
    int grandchild = 0;
    if (!c.before_start) {
      // The cause to cancel on: the background sleep has started.
      for (auto until = testkit::deadline_in(30s); !std::filesystem::exists(pidfile) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(std::filesystem::exists(pidfile));
      grandchild = std::stoi(testkit::read_file(pidfile));
      EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);
      options.cancel->cancel();
    }
    auto out = run.get();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ProcessErrorKind::Cancelled);
    EXPECT_EQ(out.error().message, "ended before it finished: its caller has gone");
    if (grandchild > 0) {
      EXPECT_TRUE(ends_within(grandchild, 5s, /*zombie_ok=*/true)) << "the background sleep survived";
    }
    if (c.before_start) {
      EXPECT_FALSE(std::filesystem::exists(pidfile)) << "a cancelled run started its program";
    }
  }
  // A cancel that comes after its run has ended changes nothing for the next run.
  ProcessOptions done = options_of({"sh", "-c", "echo hi"});
  done.cancel = std::make_shared<ProcessCancel>();
  auto out = run_process(done);
  ASSERT_TRUE(out);
  done.cancel->cancel();
  EXPECT_EQ(run_process(options_of({"sh", "-c", "echo again"}))->stdout_trimmed(), "again");
}

TEST_F(ProcessTest, TimeOutAppliesEvenWhenTheChildClosedItsStreams) {
  ProcessOptions options = options_of({"sh", "-c", "exec >/dev/null 2>&1; sleep 30"});
  options.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  auto out = run_process(options);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ProcessErrorKind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // under the child's 30 s; margin for a busy machine

  // A quick child under a generous time-out finishes normally.
  options = options_of({"sh", "-c", "echo done"});
  options.timeout = 10s;
  auto quick = run_process(options);
  ASSERT_TRUE(quick) << quick.error().message;
  EXPECT_EQ(quick->stdout_trimmed(), "done");
}

TEST_F(ProcessTest, LargeStreamsBothWaysDoNotDeadlock) {
  const std::size_t mib = 1 << 20;
  std::string input(mib, 'i');
  // cat echoes standard input while we are still writing it, then a full MiB goes to standard
  // error: a runner that wrote all input first, or read one stream to its end first, would stall.
  ProcessOptions options = options_of({"sh", "-c", "cat; head -c 1048576 /dev/zero | tr '\\0' e >&2"});
  options.stdin_data = input;
  options.timeout = 20s;
  auto out = run_process(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_raw.size(), mib);
  EXPECT_EQ(out->stdout_raw, input);
  EXPECT_EQ(out->stderr_raw, std::string(mib, 'e'));

  // Standard error filled first while standard output waits.
  options = options_of({"sh", "-c", "head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero"});
  options.timeout = 20s;
  out = run_process(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_raw.size(), mib);
  EXPECT_EQ(out->stderr_raw.size(), mib);
}

// A cap keeps the first bytes of each stream and drains the rest, so a child that writes far
// more than is wanted neither fills the memory nor blocks on a full pipe.
TEST_F(ProcessTest, OutputCapKeepsTheFirstBytesAndDrainsTheRest) {
  ProcessOptions options = options_of({"sh", "-c", "head -c 8388608 /dev/zero | tr '\\0' o; printf 'eeee' >&2; exit 3"});
  options.max_output = 1000;
  options.timeout = 20s;
  auto out = run_process(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_raw, std::string(1000, 'o'));
  EXPECT_TRUE(out->stdout_truncated);
  EXPECT_EQ(out->stderr_raw, "eeee");
  EXPECT_FALSE(out->stderr_truncated);
  EXPECT_EQ(out->exit_code, 3) << "the child ran to its end";
}

TEST_F(ProcessTest, ChildClosingStdinEarlyIsNoFailure) {
  ProcessOptions options = options_of({"head", "-c", "1"});
  options.stdin_data = std::string(4 << 20, 'x');
  auto out = run_process(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_raw, "x");
  EXPECT_EQ(out->exit_code, 0);
}

TEST_F(ProcessTest, SignalEndIsReported) {
  auto out = run_process(options_of({"sh", "-c", "kill -9 $$"}));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->exit_code, -1);
  EXPECT_EQ(out->signal, SIGKILL);
  EXPECT_FALSE(out->success());
}

TEST_F(ProcessTest, ChildrenStartWithSignalsUnblockedAndDefaultSigpipe) {
  // Pool threads block every signal; a child must not inherit that mask, or a terminating
  // signal would wait unseen. It must also get SIGPIPE back even though we ignore it.
  tl::expected<ProcessOutput, ProcessError> term, pipe;
  std::thread worker([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    ProcessOptions options = options_of({"sh", "-c", "kill -TERM $$; sleep 5"});
    options.timeout = 4s;
    term = run_process(options);
    options = options_of({"sh", "-c", "yes | head -c 10 > /dev/null; echo done"});
    options.timeout = 4s;
    pipe = run_process(options);
  });
  worker.join();
  ASSERT_TRUE(term) << term.error().message;
  EXPECT_EQ(term->signal, SIGTERM);
  ASSERT_TRUE(pipe) << pipe.error().message;
  EXPECT_EQ(pipe->stdout_trimmed(), "done");
}

TEST_F(ProcessTest, WorkingDirectoryIsApplied) {
  testkit::TempDir dir;
  ProcessOptions options = options_of({"pwd"});
  options.cwd = dir.path().string();
  auto out = run_process(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_trimmed(), std::filesystem::canonical(dir.path()).string());

  options.cwd = (dir.path() / "missing").string();
  auto missing = run_process(options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProcessErrorKind::SpawnFailed);
}

TEST_F(ProcessTest, NulBytesAndBadInputAreRefusedBeforeAnythingStarts) {
  fakes.add("victim");
  const std::string with_nul("a\0b", 3);
  std::vector<ProcessOptions> refused;
  refused.push_back(options_of({"victim", with_nul}));
  refused.push_back(options_of({}));
  refused.push_back(options_of({""}));
  ProcessOptions env_value = options_of({"victim"});
  env_value.env["QUOR_X"] = with_nul;
  refused.push_back(env_value);
  ProcessOptions env_name = options_of({"victim"});
  env_name.env["A=B"] = "c";
  refused.push_back(env_name);
  for (const auto& options : refused) {
    auto out = run_process(options);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ProcessErrorKind::InvalidArgument) << out.error().message;
  }
  DetachedLaunch detached;
  detached.argv = {"victim", with_nul};
  auto d = spawn_detached(detached);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, ProcessErrorKind::InvalidArgument);
  EXPECT_FALSE(run_text({"victim", with_nul}));
  EXPECT_TRUE(fakes.calls("victim").empty());
}

TEST_F(ProcessTest, DetachedChildIsReapedAndAppendsToItsLogs) {
  testkit::TempDir dir;
  auto log = dir.path() / "out.log";
  auto err = dir.path() / "err.log";
  testkit::write_file(log, "before\n");
  DetachedLaunch launch;
  launch.argv = {"sh", "-c", "echo \"$QUOR_WORD\"; echo oops >&2; pwd"};
  launch.env = {{"QUOR_WORD", "hello"}};
  launch.stdout_path = log.string();
  launch.stderr_path = err.string();
  launch.cwd = dir.path().string();
  auto pid = spawn_detached(launch);
  ASSERT_TRUE(pid) << pid.error().message;
  // Our own child: only our reaper can clear it, so a lingering zombie is a fault.
  EXPECT_TRUE(ends_within(*pid, 10s, /*zombie_ok=*/false)) << "state " << process_state(*pid);
  EXPECT_EQ(testkit::read_file(log), "before\nhello\n" + std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(testkit::read_file(err), "oops\n");

  // Its own process group, and streams on /dev/null when no logs are given.
  DetachedLaunch quiet;
  quiet.argv = {"sh", "-c", "ps_group=$(cut -d' ' -f5 /proc/$$/stat); echo $ps_group > \"$1\"", "sh",
                (dir.path() / "pgid").string()};
  auto qpid = spawn_detached(quiet);
  ASSERT_TRUE(qpid) << qpid.error().message;
  EXPECT_TRUE(ends_within(*qpid, 10s, false));
  EXPECT_EQ(testkit::read_file(dir.path() / "pgid"), std::to_string(*qpid) + "\n");

  DetachedLaunch missing;
  missing.argv = {"quor-surely-missing-program"};
  auto m = spawn_detached(missing);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, ProcessErrorKind::NotFound);

  DetachedLaunch bad_log;
  bad_log.argv = {"true"};
  bad_log.stdout_path = (dir.path() / "no" / "such" / "dir.log").string();
  auto b = spawn_detached(bad_log);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, ProcessErrorKind::Io);
}

TEST_F(ProcessTest, ProgramOnPath) {
  fakes.add("my-fake");
  EXPECT_TRUE(program_on_path("my-fake"));
  EXPECT_TRUE(program_on_path("sh"));
  EXPECT_TRUE(program_on_path("/bin/sh"));
  EXPECT_FALSE(program_on_path("quor-surely-missing-program"));
  EXPECT_FALSE(program_on_path(""));
  EXPECT_FALSE(program_on_path("/etc/passwd"));
  fakes.only_fakes();
  EXPECT_TRUE(program_on_path("my-fake"));
  EXPECT_FALSE(program_on_path("pwd"));  // not one of the fakes' own tools
}

// The fake-program kit the other suites lean on: rules in order, the default reply, call records
// in call order, and a PATH narrowed to the fakes.
TEST_F(ProcessTest, FakeProgramsAnswerByRuleAndRecordEveryCall) {
  fakes.add("tool", FakeReply{"default out", "", 0});
  fakes.add_rule("tool", "^status( |$)", FakeReply{"all good\n", "", 0});
  fakes.add_rule("tool", "--fail", FakeReply{"", "broken: 'x' \\n %s\n", 7});
  fakes.add_script("scripted", "read line; echo \"got $line and $#\"");
  fakes.only_fakes();

  struct Case {
    std::vector<std::string> argv;
    std::string out, err;
    int status;
  } cases[] = {
      {{"tool", "status"}, "all good\n", "", 0},
      {{"tool", "status", "--fail"}, "all good\n", "", 0},  // the first matching rule wins
      {{"tool", "x", "--fail"}, "", "broken: 'x' \\n %s\n", 7},
      {{"tool", "statusbar"}, "default out", "", 0},
      {{"tool"}, "default out", "", 0},
  };
  for (const auto& c : cases) {
    auto out = run_process(options_of(c.argv));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_raw, c.out) << c.argv.back();
    EXPECT_EQ(out->stderr_raw, c.err) << c.argv.back();
    EXPECT_EQ(out->exit_code, c.status) << c.argv.back();
  }
  auto calls = fakes.calls("tool");
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[2].argv, (std::vector<std::string>{"x", "--fail"}));
  EXPECT_TRUE(calls[4].argv.empty());

  ProcessOptions options = options_of({"scripted", "a", "b"});
  options.stdin_data = "hi\n";
  auto scripted = run_process(options);
  ASSERT_TRUE(scripted) << scripted.error().message;
  EXPECT_EQ(scripted->stdout_raw, "got hi and 2\n");
  EXPECT_EQ(fakes.calls("scripted").size(), 1u);

  fakes.add("binary", FakeReply{std::string("a\0b", 3), "", 0});
  auto binary = run_process(options_of({"binary"}));
  ASSERT_TRUE(binary) << binary.error().message;
  EXPECT_EQ(binary->stdout_raw, std::string("a\0b", 3));
  EXPECT_EQ(run_process(options_of({"pwd"})).error().kind, ProcessErrorKind::NotFound);
}

TEST_F(ProcessTest, FakeSleepMeetsTheTimeOut) {
  fakes.add("slow", FakeReply{"late", "", 0, 30.0});
  ProcessOptions options = options_of({"slow"});
  options.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  auto out = run_process(options);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ProcessErrorKind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // under the fake's 30 s; margin for a busy machine
}

}  // namespace
}  // namespace quor::core

namespace quor::core {
namespace {

// Quitting ends every group the program still waits on: SIGTERM first, SIGKILL for a group that
// holds out past the grace, and no child starts afterwards. The refusal is for the rest of the
// process, so each case runs in a process of its own.
TEST(EndChildGroupsDeathTest, EndsEveryGroupAndRefusesNewChildren) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    const char* script;  // notes its pid, then waits on a child of its own group
    int ended_by;
  } cases[] = {
      {"one that ends at SIGTERM", "echo $$ > \"$0\"; sleep 300", SIGTERM},
      {"one that ignores SIGTERM", "trap '' TERM; echo $$ > \"$0\"; sleep 300", SIGKILL},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    const std::string pid_file = (dir.path() / "pid").string();
    auto scenario = [&] {
      tl::expected<ProcessOutput, ProcessError> ran = tl::unexpected(ProcessError{ProcessErrorKind::Io, "not run"});
      std::thread waiter([&] { ran = run_process(options_of({"sh", "-c", c.script, pid_file})); });
      while (testkit::read_file(pid_file).empty()) std::this_thread::sleep_for(10ms);
      const int leader = std::stoi(testkit::read_file(pid_file));
      end_child_groups(300ms);
      waiter.join();
      if (!ran) {
        std::fprintf(stderr, "run failed: %s\n", ran.error().message.c_str());
        std::_Exit(1);
      }
      if (ran->signal != c.ended_by) {
        std::fprintf(stderr, "ended by signal %d\n", ran->signal);
        std::_Exit(2);
      }
      if (!ends_within(leader, 10s, true)) std::_Exit(3);
      auto later = run_process(options_of({"true"}));
      if (later || later.error().message != "the application is quitting") {
        std::fprintf(stderr, "a later child was not refused\n");
        std::_Exit(4);
      }
      auto piped = PipedChild::start(PipedLaunch{{"cat"}, {}, {}});
      if (piped || piped.error().message != "the application is quitting") std::_Exit(5);
      std::fprintf(stderr, "all ended\n");
      std::_Exit(0);
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "all ended")
        << c.what;
  }
}

}  // namespace
}  // namespace quor::core
