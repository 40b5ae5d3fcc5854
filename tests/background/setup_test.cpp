#include <gtest/gtest.h>

#include <thread>

#include "background/setup.hpp"
#include "support.hpp"
#include "testkit.hpp"

namespace quor::background {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kSeedLine = "[Quor] Seeded auto-train-gemma4 background task (daily 2:00 AM)\n";

// Each start builds its own runtime and a loop that never finds the seed due (the clock stays at noon).
class BackgroundSetup : public ::testing::Test {
 protected:
  BackgroundSetup() : clock_(testing::local_time(12, 0, 0)) {}

  // Answers what the start printed on standard output.
  std::string start(std::shared_ptr<TaskRunner>* out = nullptr) {
    core::Runtime runtime(1, 1);
    BackgroundOptions options;
    options.runner.clock = &clock_;
    options.runner.home = home_.path();
    options.loop.tick = 10ms;
    core::StateRegistry states;
    ::testing::internal::CaptureStdout();
    auto runner = setup_background(runtime, &states, options);
    std::this_thread::sleep_for(30ms);
    runtime.shutdown();
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(states.get<TaskRunner>(), runner);
    if (out) *out = runner;
    return printed;
  }
  fs::path tasks_file() const { return home_.path() / ".quor" / "background_tasks.json"; }

  testkit::TempHome home_;
  testkit::FakeClock clock_;
};

TEST_F(BackgroundSetup, FreshStartWritesTheSeedFileAndPrintsItsLine) {
  std::string printed = start();
  EXPECT_NE(printed.find(kSeedLine), std::string::npos);
  EXPECT_NE(printed.find("[Quor] Background task runner started\n"), std::string::npos);
  const std::string home = home_.path().string();
  ASSERT_EQ(home.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-"), std::string::npos);
  EXPECT_EQ(testkit::read_file(tasks_file()),
            "[\n"
            "  {\n"
            "    \"id\": \"auto-train-gemma4\",\n"
            "    \"name\": \"Auto-train Gemma 4\",\n"
            "    \"description\": \"Fine-tune Gemma 4 via LoRA when enough conversation data is collected\",\n"
            "    \"schedule\": {\n"
            "      \"type\": \"daily\",\n"
            "      \"hour\": 2,\n"
            "      \"minute\": 0\n"
            "    },\n"
            "    \"actions\": [\n"
            "      {\n"
            "        \"type\": \"run_command\",\n"
            "        \"command\": \"bash " + home + "/Code/brenx/agent/auto_train.sh\"\n"
            "      }\n"
            "    ],\n"
            "    \"enabled\": true,\n"
            "    \"last_run\": null,\n"
            "    \"last_result\": null\n"
            "  }\n"
            "]");
}

TEST_F(BackgroundSetup, PresentSeedIsLeftAloneAndARemovedOneComesBack) {
  std::shared_ptr<TaskRunner> runner;
  start(&runner);
  runner->toggle_task(kSeedTaskId, false);
  runner.reset();
  std::string second = start(&runner);
  EXPECT_EQ(second.find("Seeded"), std::string::npos);
  ASSERT_EQ(runner->get_tasks().size(), 1u);
  EXPECT_FALSE(runner->get_tasks()[0].enabled);

  runner->remove_task(kSeedTaskId);
  runner.reset();
  std::string third = start(&runner);
  EXPECT_NE(third.find(kSeedLine), std::string::npos);
  ASSERT_EQ(runner->get_tasks().size(), 1u);
  EXPECT_TRUE(runner->get_tasks()[0].enabled);
}

TEST_F(BackgroundSetup, UnreadableTasksFileIsKeptAsideBeforeTheSeedReplacesIt) {
  fs::create_directories(tasks_file().parent_path());
  testkit::write_file(tasks_file(), "[{ not json");
  std::string printed = start();
  EXPECT_NE(printed.find(kSeedLine), std::string::npos);
  bool kept = false;
  for (const auto& e : fs::directory_iterator(tasks_file().parent_path()))
    kept = kept || (e.path().filename().string().rfind("background_tasks.json.unreadable-", 0) == 0 &&
                    testkit::read_file(e.path()) == "[{ not json");
  EXPECT_TRUE(kept);
}

TEST(BackgroundSeed, CommandQuotesOnlyHomesThatNeedIt) {
  auto command = [](std::optional<std::string> home) {
    return std::get<TaskAction::RunCommand>(seed_task(home).actions.at(0).value).command;
  };
  EXPECT_EQ(command("/Users/ana"), "bash /Users/ana/Code/brenx/agent/auto_train.sh");
  EXPECT_EQ(command(std::nullopt), "bash /Code/brenx/agent/auto_train.sh");
  EXPECT_EQ(command("/Users/Ana Maria"), "bash '/Users/Ana Maria'/Code/brenx/agent/auto_train.sh");
  EXPECT_EQ(command("/Users/o'neil"), "bash '/Users/o'\\''neil'/Code/brenx/agent/auto_train.sh");
  EXPECT_EQ(command("/Users/$(x)"), "bash '/Users/$(x)'/Code/brenx/agent/auto_train.sh");
}

}  // namespace
}  // namespace quor::background
