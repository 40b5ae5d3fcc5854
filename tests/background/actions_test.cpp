#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "background/actions.hpp"
#include "core/command_check.hpp"
#include "core/text.hpp"
#include "testkit.hpp"

namespace quor::background {
namespace {

namespace fs = std::filesystem;

// Each call with its own set of running commands unless the test shares one.
ActionResult run(const TaskAction& action, const ActionOptions& options = {}, RunningCommands* running = nullptr) {
  RunningCommands own;
  return execute_action(action, fs::path(), options, running ? *running : own);
}
// The same with "~/" standing for `home`.
ActionResult run_in(const fs::path& home, const TaskAction& action) {
  RunningCommands own;
  return execute_action(action, home, {}, own);
}
ActionResult shell(const std::string& command, RunningCommands* running = nullptr) {
  return run(TaskAction{TaskAction::RunCommand{command}}, {}, running);
}

TEST(BackgroundActions, RunCommandJoinsBothStreamsUntrimmed) {
  auto both = shell("printf a; printf b >&2");
  EXPECT_EQ(both.action, "run_command: printf a; printf b >&2");
  EXPECT_EQ(both.output, "a\nb");
  EXPECT_TRUE(both.success);
  auto err_only = shell("printf 'oops ' >&2");
  EXPECT_EQ(err_only.output, "\noops ");
  EXPECT_TRUE(err_only.success);
  auto status3 = shell("echo kept; exit 3");
  EXPECT_EQ(status3.output, "kept\n");
  EXPECT_FALSE(status3.success);
  auto signalled = shell("kill -9 $$");
  EXPECT_FALSE(signalled.success);
  EXPECT_EQ(signalled.output, "ended by signal 9");
  auto silent = shell("exit 4");
  EXPECT_EQ(silent.output, "exit status 4");
  EXPECT_FALSE(silent.success);
}

// A command that writes without end costs no more memory than the text it will show.
TEST(BackgroundActions, EndlessOutputKeepsOnlyTheShownText) {
  auto flood = shell("head -c 50000000 /dev/zero | tr '\\0' a; printf tail >&2");
  EXPECT_EQ(flood.output, std::string(kOutputLimit, 'a') + std::string(kTruncationMark));
  EXPECT_TRUE(flood.success);
  auto mixed = shell("printf out; head -c 9000 /dev/zero | tr '\\0' e >&2");
  EXPECT_EQ(mixed.output, "out\n" + std::string(kOutputLimit - 4, 'e') + std::string(kTruncationMark));
}

// Quitting ends a long command with everything it started, and refuses new ones.
TEST(BackgroundActions, QuittingEndsRunningCommandGroups) {
  testkit::TempDir dir;
  const std::string child_file = (dir.path() / "child").string();
  EXPECT_EXIT(
      {
        RunningCommands running;
        ActionResult long_run;
        auto started = std::chrono::steady_clock::now();
        std::thread worker([&] { long_run = shell("sleep 30 & echo $! > " + child_file + "; wait; echo never", &running); });
        while (!std::filesystem::exists(child_file) && std::chrono::steady_clock::now() - started < testkit::wait_limit(std::chrono::seconds(5)))
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running.end_all(std::chrono::milliseconds(500));
        worker.join();
        // Under the child's 30 s, so quitting ended it; the rest is margin for a busy machine.
        bool quick = std::chrono::steady_clock::now() - started < std::chrono::seconds(20);
        pid_t grandchild = static_cast<pid_t>(std::stol(testkit::read_file(child_file)));
        bool gone = false;
        for (auto until = testkit::deadline_in(std::chrono::seconds(2)); !gone && std::chrono::steady_clock::now() < until;) {
          gone = ::kill(grandchild, 0) != 0;
          if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto refused = shell("echo hi", &running);
        bool ok = quick && !long_run.success && long_run.output.find("never") == std::string::npos && gone &&
                  refused.output == "Execution error: the application is quitting";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BackgroundActions, LongOutputIsCutOnACharacterBoundary) {
  auto ascii = shell("head -c 5000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(ascii.output.size(), 4111u);
  EXPECT_EQ(ascii.output, std::string(4096, 'x') + "... (truncated)");
  // Byte 4096 falls inside the three-byte character that starts at byte 4095: it goes whole.
  auto wide = shell("head -c 4095 /dev/zero | tr '\\0' y; for i in 1 2 3; do printf '\\342\\202\\254'; done");
  EXPECT_EQ(wide.output, std::string(4095, 'y') + "... (truncated)");
  EXPECT_EQ(limit_output(std::string(4096, 'z')), std::string(4096, 'z'));
}

TEST(BackgroundActions, DangerousCommandsAreBlockedBeforeAnythingRuns) {
  testkit::TempDir dir;
  const fs::path marker = dir.path() / "ran";
  auto blocked = shell("touch " + marker.string() + "; rm -rf /tmp/cache");
  EXPECT_EQ(blocked.output, "Blocked dangerous command: rm -rf /");
  EXPECT_FALSE(blocked.success);
  EXPECT_FALSE(fs::exists(marker));
  const std::vector<std::pair<std::string, std::string>> table = {
      {"rm -rf ~/x", "rm -rf ~"},     {"sudo mkfs.ext4 /dev/sda", "mkfs"}, {"dd if=/dev/zero of=x", "dd if="},
      {":(){ :|:& };:", ":(){ :|:& };:"}, {"rm -r -f /", ""},               {"RM -RF /", ""},
      {"mkfs; rm -rf /", "rm -rf /"},
  };
  for (const auto& [command, pattern] : table) EXPECT_EQ(core::destructive_pattern(command), pattern) << command;
}

TEST(BackgroundActions, ReadFileExpandsHomeButLabelsThePathAsGiven) {
  testkit::TempHome home;
  testkit::write_file(home.path() / "notes.txt", "hello\n");
  auto ok = run_in(home.path(), TaskAction{TaskAction::ReadFile{"~/notes.txt"}});
  EXPECT_EQ(ok.action, "read_file: ~/notes.txt");
  EXPECT_EQ(ok.output, "hello\n");
  EXPECT_TRUE(ok.success);
  auto missing = run_in(home.path(), TaskAction{TaskAction::ReadFile{"~/missing.txt"}});
  EXPECT_EQ(missing.output, "Read error: No such file or directory (os error 2)");
  EXPECT_FALSE(missing.success);
  auto directory = run_in(home.path(), TaskAction{TaskAction::ReadFile{home.path().string()}});
  EXPECT_EQ(directory.output, "Read error: Is a directory (os error 21)");
  // A device never ends: it is refused before a byte is read.
  EXPECT_EQ(run_in(home.path(), TaskAction{TaskAction::ReadFile{"/dev/zero"}}).output, "Read error: not a regular file");
  testkit::write_file(home.path() / "bin", std::string("\xff\xfe", 2));
  EXPECT_EQ(run_in(home.path(), TaskAction{TaskAction::ReadFile{"~/bin"}}).output, "Read error: stream did not contain valid UTF-8");
  testkit::write_file(home.path() / "big", std::string(5000, 'b'));
  EXPECT_EQ(run_in(home.path(), TaskAction{TaskAction::ReadFile{"~/big"}}).output.size(), 4111u);
  // Only "~/" names the home: a lone "~" and "~user/..." are paths relative to the working directory.
  EXPECT_EQ(run_in(home.path(), TaskAction{TaskAction::ReadFile{"~"}}).output, "Read error: No such file or directory (os error 2)");
  EXPECT_EQ(run_in(home.path(), TaskAction{TaskAction::ReadFile{"~x/y"}}).output, "Read error: No such file or directory (os error 2)");
}

TEST(BackgroundActions, CheckUrlComparesTheStatus) {
  testkit::LoopbackHttpServer server([](const testkit::HttpRequestSeen& seen) {
    testkit::HttpReply reply;
    reply.status = seen.target == "/down" ? 503 : 200;
    reply.body = "body";
    return reply;
  });
  auto up = run(TaskAction{TaskAction::CheckUrl{server.base_url() + "/up", 200}});
  EXPECT_EQ(up.action, "check_url: " + server.base_url() + "/up");
  EXPECT_EQ(up.output, "HTTP 200 (expected)");
  EXPECT_TRUE(up.success);
  auto down = run(TaskAction{TaskAction::CheckUrl{server.base_url() + "/down", 200}});
  EXPECT_EQ(down.output, "HTTP 503 (unexpected)");
  EXPECT_FALSE(down.success);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].method, "GET");
}

TEST(BackgroundActions, CheckUrlRefusesOtherSchemesAndReportsFailures) {
  testkit::TempDir dir;
  testkit::write_file(dir.path() / "secret", "s");
  auto file = run(TaskAction{TaskAction::CheckUrl{"file://" + (dir.path() / "secret").string(), 0}});
  EXPECT_EQ(file.output.rfind("Request error: ", 0), 0u);
  EXPECT_FALSE(file.success);
  std::string closed;
  {
    testkit::LoopbackHttpServer gone([](const testkit::HttpRequestSeen&) { return testkit::HttpReply{}; });
    closed = gone.base_url();
  }
  auto refused = run(TaskAction{TaskAction::CheckUrl{closed + "/", 200}});
  EXPECT_EQ(refused.output.rfind("Request error: ", 0), 0u) << refused.output;
  EXPECT_FALSE(refused.success);
}

TEST(BackgroundActions, GitStatusRunsInTheExpandedDirectory) {
  testkit::TempHome home;
  testkit::FakePrograms fakes;
  fakes.add_script("git", "if [ \"$(pwd -P)\" = \"$(cd \"$HOME/repo\" && pwd -P)\" ]; then printf '## main\\n'; exit 0; fi; exit 128");
  fs::create_directories(home.path() / "repo");
  auto clean = run_in(home.path(), TaskAction{TaskAction::GitStatus{"~/repo"}});
  EXPECT_EQ(clean.action, "git_status: ~/repo");
  EXPECT_EQ(clean.output, "## main\n");
  EXPECT_TRUE(clean.success);
  auto calls = fakes.calls("git");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"status", "--porcelain", "-b"}));

  fs::create_directories(home.path() / "plain");
  auto outside = run_in(home.path(), TaskAction{TaskAction::GitStatus{"~/plain"}});
  EXPECT_EQ(outside.output, "exit status 128");  // this fake fails without a word
  EXPECT_FALSE(outside.success);

  auto missing = run_in(home.path(), TaskAction{TaskAction::GitStatus{"~/nowhere"}});
  EXPECT_EQ(missing.output.rfind("Git error: ", 0), 0u) << missing.output;
  EXPECT_FALSE(missing.success);
}

// The real git, in a folder that is no repository: its own complaint is the output.
TEST(BackgroundActions, GitStatusOutsideARepositoryIsGitsOwnError) {
  testkit::TempHome home;
  fs::create_directories(home.path() / "plain");
  // No folder above the temporary home may count as a repository either.
  ::setenv("GIT_CEILING_DIRECTORIES", home.path().c_str(), 1);
  auto failed = run_in(home.path(), TaskAction{TaskAction::GitStatus{"~/plain"}});
  ::unsetenv("GIT_CEILING_DIRECTORIES");
  EXPECT_FALSE(failed.success);
  EXPECT_NE(failed.output.find("not a git repository"), std::string::npos) << failed.output;
  EXPECT_EQ(failed.output.find("Clean working directory"), std::string::npos) << failed.output;
  EXPECT_EQ(failed.output, core::trim(failed.output));
}

// The inference server as strict as the real one: its list holds the set-up screen's model only,
// and a chat naming another gets its 404 "model '<name>' not found".
TEST(BackgroundActions, AskAiSendsTheModelRequestAndReadsTheAnswer) {
  std::string answer_body = R"({"message":{"role":"assistant","content":"fine"}})";
  int status = 200;
  std::vector<std::string> installed = {"gemma4:e4b"};
  std::mutex mutex;
  testkit::LoopbackHttpServer server([&](const testkit::HttpRequestSeen& request) {
    std::lock_guard lock(mutex);
    testkit::HttpReply reply;
    reply.headers["Content-Type"] = "application/json";
    if (request.target == "/api/tags") {
      json models = json::array();
      for (const auto& name : installed) models.push_back({{"name", name}, {"model", name}});
      reply.body = json{{"models", models}}.dump();
      return reply;
    }
    json body = json::parse(request.body, nullptr, false);
    std::string model = body.is_object() ? body.value("model", "") : "";
    if (request.target != "/api/chat" || std::find(installed.begin(), installed.end(), model) == installed.end()) {
      reply.status = 404;
      reply.body = json{{"error", "model '" + model + "' not found"}}.dump();
      return reply;
    }
    reply.status = status;
    reply.body = answer_body;
    return reply;
  });
  auto chats = [&] {
    std::vector<testkit::HttpRequestSeen> out;
    for (const auto& r : server.requests()) {
      if (r.target == "/api/chat") out.push_back(r);
    }
    return out;
  };
  ActionOptions options;
  options.inference.host = "127.0.0.1";
  options.inference.main_port = server.port();
  const std::string prompt = std::string(79, 'p') + "\xc3\xa9" + std::string(19, 'q');  // é straddles byte 80
  auto ok = run(TaskAction{TaskAction::AskAi{prompt}}, options);
  EXPECT_EQ(ok.action, "ask_ai: " + std::string(79, 'p'));
  EXPECT_EQ(ok.output, "fine");
  EXPECT_TRUE(ok.success);
  ASSERT_EQ(chats().size(), 1u);
  const auto seen = chats()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, R"({"messages":[{"content":")" + prompt +
                           R"(","role":"user"}],"model":"gemma4:e4b","options":{"num_ctx":4096,"num_predict":512},"stream":false})");

  answer_body = R"({"message":{"role":"assistant"}})";
  auto empty = run(TaskAction{TaskAction::AskAi{"x"}}, options);
  EXPECT_EQ(empty.output, "(no response)");
  EXPECT_TRUE(empty.success);

  answer_body = R"({"message":{"content":")" + std::string(5000, 'a') + "\"}}";
  EXPECT_EQ(run(TaskAction{TaskAction::AskAi{"x"}}, options).output.size(), 4111u);

  answer_body = "not json";
  auto garbled = run(TaskAction{TaskAction::AskAi{"x"}}, options);
  EXPECT_EQ(garbled.output.rfind("Parse error: ", 0), 0u);
  EXPECT_FALSE(garbled.success);

  // The server's own text follows the status, without its JSON.
  status = 500;
  answer_body = R"({"error":"llama runner process has terminated"})";
  auto failed = run(TaskAction{TaskAction::AskAi{"x"}}, options);
  EXPECT_EQ(failed.output, "Ollama returned 500 Internal Server Error: llama runner process has terminated");
  EXPECT_FALSE(failed.success);
  status = 200;
  answer_body = R"({"message":{"role":"assistant","content":"fine"}})";

  // The model the runner kept is gone and another is there: the list is read again.
  {
    std::lock_guard lock(mutex);
    installed = {"gemma4:e2b"};
  }
  auto moved = run(TaskAction{TaskAction::AskAi{"x"}}, options);
  EXPECT_EQ(moved.output, "fine");
  EXPECT_EQ(json::parse(chats().back().body)["model"], "gemma4:e2b");

  // None installed: the text says which model to pull.
  {
    std::lock_guard lock(mutex);
    installed = {"llama3:8b"};
  }
  auto missing = run(TaskAction{TaskAction::AskAi{"x"}}, options);
  EXPECT_NE(missing.output.find("pull gemma4:e4b"), std::string::npos) << missing.output;
  EXPECT_FALSE(missing.success);
}

TEST(BackgroundActions, AskAiReportsAnUnreachableServer) {
  std::uint16_t closed = 0;
  {
    testkit::LoopbackHttpServer gone([](const testkit::HttpRequestSeen&) { return testkit::HttpReply{}; });
    closed = gone.port();
  }
  ActionOptions options;
  options.inference.host = "127.0.0.1";
  options.inference.main_port = closed;
  auto r = run(TaskAction{TaskAction::AskAi{"x"}}, options);
  EXPECT_EQ(r.output.rfind("Ollama request error: ", 0), 0u) << r.output;
  EXPECT_FALSE(r.success);
}

TEST(BackgroundActions, CustomRunsNothingAndEchoesItsArguments) {
  auto r = run(TaskAction{TaskAction::Custom{"notify", json::parse("[1,2]")}});
  EXPECT_EQ(r.action, "custom: notify");
  EXPECT_EQ(r.output, "Custom tool 'notify' with args: [1,2]");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(run(TaskAction{TaskAction::Custom{"t", json::object()}}).output, "Custom tool 't' with args: {}");
}

}  // namespace
}  // namespace quor::background
