// How the program ends: at end of input, SIGTERM and SIGINT it ends the process groups it started
// and exits with a status, through the real program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "headless_child.hpp"
#include "testkit.hpp"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Whether a process of group `pgid` still runs. A zombie has ended: it only waits for whoever
// adopted it to reap it.
bool group_running(pid_t pgid) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    long parent = 0, group = 0;
    if (!(fields >> state >> parent >> group)) continue;
    if (group == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

template <class Check>
bool within(std::chrono::seconds limit, Check check) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A command that runs far longer than any test waits: its shell notes its pid (the leader of the
// group the program made for it), then waits on a child of its own in the same group.
constexpr const char* kLongCommand =
    "echo $$ > \"$HOME/command.pid.part\" && mv \"$HOME/command.pid.part\" \"$HOME/command.pid\"; sleep 300; echo late";

TEST(Quitting, TheCommandsTheProgramStartedEndWithIt) {
  struct Case {
    const char* what;
    int signal;  // 0: end of input
    int status;
  } cases[] = {
      {"SIGTERM", SIGTERM, 128 + SIGTERM},
      {"SIGINT", SIGINT, 128 + SIGINT},
      // End of input first waits its bounded time for the call, which never ends on its own.
      {"end of input", 0, 0},
  };
  for (const auto& c : cases) {
    testkit::TempHome home;
    const fs::path pid_file = home.path() / "command.pid";
    testkit::HeadlessChild app;
    ASSERT_TRUE(app.started()) << c.what;
    json line = {{"id", 1}, {"cmd", "tool_run_command"}, {"args", {{"command", kLongCommand}}}};
    ASSERT_TRUE(app.send(line.dump())) << c.what;
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return fs::exists(pid_file); })) << c.what;
    const pid_t group = static_cast<pid_t>(std::stol(testkit::read_file(pid_file)));
    ASSERT_TRUE(group_running(group)) << c.what;

    const int status = c.signal ? app.signal_and_wait(c.signal, std::chrono::seconds(60))
                                : app.finish(std::chrono::seconds(120));
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return !group_running(group); }))
        << c.what << ": group " << group << " outlived the program";
    ::killpg(group, SIGKILL);  // whatever the outcome, nothing of it stays behind
  }
}

// The signal ends the command first; the call that ran it is still answered, with what became
// of the command, before the program exits.
TEST(Quitting, TheCallOfAnEndedCommandIsStillAnswered) {
  testkit::TempHome home;
  testkit::HeadlessChild app;
  ASSERT_TRUE(app.started());
  json line = {{"id", "long"}, {"cmd", "tool_run_command"}, {"args", {{"command", kLongCommand}}}};
  ASSERT_TRUE(app.send(line.dump()));
  ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return fs::exists(home.path() / "command.pid"); }));
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  // The ended command's call is answered with its failure, not dropped.
  auto answer = app.next_line(std::chrono::seconds(30));
  ASSERT_TRUE(answer);
  json parsed = json::parse(*answer);
  EXPECT_EQ(parsed["id"], "long") << *answer;
  ASSERT_TRUE(parsed.contains("error")) << *answer;
  EXPECT_TRUE(parsed["error"].get<std::string>().ends_with("ended by signal 15")) << *answer;
  EXPECT_EQ(app.wait_for_exit(std::chrono::seconds(60)), 128 + SIGTERM);
}

// Nobody reads the program's output: the pipe fills and the program waits to write its next
// answer. A signal still ends it, as it does otherwise.
TEST(Quitting, ASignalEndsTheRunWhileNobodyReadsItsOutput) {
  testkit::TempHome home;
  testkit::HeadlessChild app;
  ASSERT_TRUE(app.started());
  const std::size_t capacity = app.output_capacity();
  ASSERT_GT(capacity, 0u);
  // Lines are sent until the program stops reading them (it waits to write) and its end closes
  // the pipe.
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const std::string line = R"({"id":1,"cmd":"a_name_that_no_command_has_so_every_answer_is_long"})";
    while (!stop && app.send(line)) {
    }
  });
  // Stuck: its output holds much more than a batch of answers, and it no longer reads its input.
  const bool stuck = within(std::chrono::seconds(60), [&] {
    return app.unread_output() >= capacity / 2 && !app.input_has_room();
  });
  EXPECT_TRUE(stuck) << app.unread_output() << " of " << capacity << " bytes unread";
  const int status = app.signal_and_wait(SIGTERM, std::chrono::seconds(60));
  stop = true;
  sender.join();
  EXPECT_EQ(status, 128 + SIGTERM);
}

}  // namespace
}  // namespace quor
