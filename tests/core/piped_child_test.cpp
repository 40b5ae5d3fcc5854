#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/process.hpp"
#include "support/testkit.hpp"

namespace quor::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

PipedLaunch launch_of(std::vector<std::string> argv) {
  PipedLaunch launch;
  launch.argv = std::move(argv);
  return launch;
}

PipedChild start(std::vector<std::string> argv) {
  auto child = PipedChild::start(launch_of(std::move(argv)));
  if (!child) throw std::runtime_error("start failed: " + child.error().message);
  return std::move(*child);
}

// The state letter of /proc/<pid>/stat, or 0 when no such process exists (reaped or never there).
char process_state(int pid) {
  std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

bool gone_within(int pid, std::chrono::milliseconds limit, bool zombie_ok = false) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    char state = process_state(pid);
    if (state == 0 || (zombie_ok && state == 'Z')) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string line_of(PipedChild& child, std::size_t max = 1 << 20) {
  auto line = child.read_line(Clock::now() + 10s, max);
  if (!line) return "error: " + line.error().message;
  if (!*line) return "<end>";
  return **line;
}

TEST(PipedChild, TalksLineByLineAndSeesTheEndOfTheStream) {
  PipedChild child = start({"cat"});
  ASSERT_TRUE(child.write_all("one\ntwo\nthr", Clock::now() + 5s));
  EXPECT_EQ(line_of(child), "one\n");
  EXPECT_EQ(line_of(child), "two\n");
  ASSERT_TRUE(child.write_all("ee\n", Clock::now() + 5s));
  EXPECT_EQ(line_of(child), "three\n");
  child.close_input();
  EXPECT_EQ(line_of(child), "<end>");
  EXPECT_EQ(line_of(child), "<end>");
}

TEST(PipedChild, LastLineWithoutLineFeedIsHandedOutAtTheEnd) {
  PipedChild child = start({"sh", "-c", "printf 'a\\nb'"});
  EXPECT_EQ(line_of(child), "a\n");
  EXPECT_EQ(line_of(child), "b");
  EXPECT_EQ(line_of(child), "<end>");
}

TEST(PipedChild, ArgumentsAndEnvironmentOverlayReachTheChild) {
  testkit::TempHome home;
  PipedLaunch launch = launch_of({"sh", "-c", "echo \"$QUOR_PIPED_PROBE|$1|$HOME\"", "sh", "two words"});
  launch.env["QUOR_PIPED_PROBE"] = "set";
  auto child = PipedChild::start(launch);
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(line_of(*child), "set|two words|" + home.path().string() + "\n");
}

TEST(PipedChild, StartFailuresAreToldApart) {
  auto missing = PipedChild::start(launch_of({"quor-no-such-program-here"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProcessErrorKind::NotFound);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  auto nul = PipedChild::start(launch_of({"echo", std::string("a\0b", 3)}));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, ProcessErrorKind::InvalidArgument);

  auto empty = PipedChild::start(launch_of({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, ProcessErrorKind::InvalidArgument);
}

TEST(PipedChild, ReadWaitsNoLongerThanItsDeadline) {
  PipedChild child = start({"sleep", "30"});
  auto begun = Clock::now();
  auto line = child.read_line(begun + 200ms, 1024);
  auto took = Clock::now() - begun;
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().kind, ProcessErrorKind::TimedOut);
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 20s);  // under the child's 30 s; margin for a busy machine
  int pid = child.pid();
  child.kill_and_reap();
  // Reaped, not a zombie: the process entry is gone at once.
  EXPECT_EQ(process_state(pid), 0);
  child.kill_and_reap();  // a second time does nothing
}

TEST(PipedChild, WriteToAChildThatReadsNothingWaitsNoLongerThanItsDeadline) {
  PipedChild child = start({"sleep", "30"});
  std::string big(4 << 20, 'x');  // far more than a pipe holds
  auto begun = Clock::now();
  auto wrote = child.write_all(big, begun + 200ms);
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().kind, ProcessErrorKind::TimedOut);
  EXPECT_LT(Clock::now() - begun, 20s);  // under the child's 30 s; margin for a busy machine
}

TEST(PipedChild, WriteToAClosedInputFailsWithBrokenPipe) {
  PipedChild child = start({"sh", "-c", "exec 0<&-; echo closed; sleep 30"});
  EXPECT_EQ(line_of(child), "closed\n");
  auto wrote = child.write_all("hello\n", Clock::now() + 5s);
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().kind, ProcessErrorKind::Io);
  EXPECT_EQ(wrote.error().message, "Broken pipe (os error 32)");
}

TEST(PipedChild, StandardErrorIsDiscardedSoAChattyChildNeverStalls) {
  // 8 MiB to standard error before the one line on standard output: with a pipe that nobody
  // read, the child would stop after 64 KiB and the line would never come.
  PipedChild child = start({"sh", "-c", "head -c 8388608 /dev/zero >&2; echo done"});
  EXPECT_EQ(line_of(child), "done\n");
}

TEST(PipedChild, LinesPastTheLimitAreRefused) {
  struct Case {
    std::size_t length;  // bytes before the line feed
    std::size_t max;
    bool ok;
  };
  const Case cases[] = {
      {1000, 1000, true},            // exactly the limit
      {1001, 1000, false},           // one byte over, line feed in the same read
      {200000, 1000, false},         // far over, spread over several reads
      {200000, 200000, true},        // a long line within its limit
      {300000, 200000, false},       // no line feed within the limit
  };
  for (const auto& c : cases) {
    PipedChild child = start({"sh", "-c", "head -c \"$1\" /dev/zero | tr '\\0' a; echo; echo next", "sh",
                              std::to_string(c.length)});
    auto line = child.read_line(Clock::now() + 10s, c.max);
    if (c.ok) {
      ASSERT_TRUE(line) << c.length << ": " << line.error().message;
      ASSERT_TRUE(*line);
      EXPECT_EQ(**line, std::string(c.length, 'a') + "\n");
      EXPECT_EQ(line_of(child), "next\n");
    } else {
      ASSERT_FALSE(line) << c.length << " over " << c.max;
      EXPECT_EQ(line.error().kind, ProcessErrorKind::TooLong);
      EXPECT_EQ(line.error().message, "line longer than " + std::to_string(c.max) + " bytes");
    }
  }
}

TEST(PipedChild, KillEndsTheWholeGroupAndTheDestructorReaps) {
  int child_pid = 0;
  int grandchild_pid = 0;
  {
    PipedChild child = start({"sh", "-c", "sleep 30 & echo $!; wait"});
    child_pid = child.pid();
    grandchild_pid = std::stoi(line_of(child));
    EXPECT_NE(process_state(grandchild_pid), 0);
  }
  EXPECT_EQ(process_state(child_pid), 0) << "the child was left running or as a zombie";
  // The grandchild's parent (sh) is gone, so whoever adopted it reaps it.
  EXPECT_TRUE(gone_within(grandchild_pid, 5s, /*zombie_ok=*/true)) << "the background sleep survived";
}

TEST(PipedChild, MovedFromObjectOwnsNothing) {
  PipedChild first = start({"sleep", "30"});
  int pid = first.pid();
  PipedChild second = std::move(first);
  EXPECT_EQ(second.pid(), pid);
  first.kill_and_reap();  // NOLINT(bugprone-use-after-move): must not touch the moved child
  EXPECT_NE(process_state(pid), 0);
  second = start({"true"});  // assigning over a running child ends it
  EXPECT_EQ(process_state(pid), 0);
}

}  // namespace
}  // namespace quor::core
