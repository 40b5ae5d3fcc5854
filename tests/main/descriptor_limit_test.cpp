// The program raises its own soft open-file limit: started with the 256 a LaunchAgent gets, it
// runs a hundred hung commands at once (each holds a child's pipes), through the real program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json.hpp"
#include "headless_child.hpp"
#include "testkit.hpp"

namespace quor {
namespace {

namespace fs = std::filesystem;

// The soft limit of "Max open files" in /proc/<pid>/limits; -1 when it cannot be read.
long soft_open_files(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    long soft = -1;
    fields >> soft;
    return soft;
  }
  return -1;
}

TEST(StartUp, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  constexpr int kCommands = 100;
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 4 * kCommands)
    GTEST_SKIP() << "the hard limit " << own.rlim_max << " leaves nothing to raise to";
  testkit::TempHome home;
  fs::create_directories(home.path() / "hung");
  testkit::HeadlessChild app({.soft_descriptor_limit = 256});
  ASSERT_TRUE(app.started());
  // An answer shows the start-up has run.
  ASSERT_TRUE(app.call("no_such_command", json::object()));
  EXPECT_EQ(soft_open_files(app.pid()), own.rlim_max == RLIM_INFINITY ? -1 : static_cast<long>(own.rlim_max));

  // Each command notes its shell's pid (the leader of its group), then hangs.
  for (int i = 0; i < kCommands; ++i) {
    const std::string note = "\"$HOME/hung/" + std::to_string(i) + "\"";
    const std::string command = "echo $$ > " + note + ".part && mv " + note + ".part " + note + "; sleep 300";
    ASSERT_TRUE(app.send(json({{"id", i}, {"cmd", "tool_run_command"}, {"args", {{"command", command}}}}).dump()));
  }
  const auto started = [&] {
    return std::count_if(fs::directory_iterator(home.path() / "hung"), fs::directory_iterator{},
                         [](const fs::directory_entry& note) { return note.path().extension() != ".part"; });
  };
  const auto deadline = testkit::deadline_in(std::chrono::seconds(120));
  while (started() < kCommands && std::chrono::steady_clock::now() < deadline) {
    // A command that could not start answers at once ("Too many open files").
    if (auto answer = app.next_line(std::chrono::milliseconds(100))) ADD_FAILURE() << *answer;
  }
  EXPECT_EQ(started(), kCommands);

  EXPECT_EQ(app.signal_and_wait(SIGTERM, std::chrono::seconds(60)), 128 + SIGTERM);
  for (const auto& note : fs::directory_iterator(home.path() / "hung")) {
    const std::string pid = testkit::read_file(note.path());
    if (!pid.empty() && note.path().extension() != ".part") ::killpg(static_cast<pid_t>(std::stol(pid)), SIGKILL);
  }
}

}  // namespace
}  // namespace quor
