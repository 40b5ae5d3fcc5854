#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "background/setup.hpp"
#include "core/home.hpp"
#include "stores/fine_tuning.hpp"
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
    options.runner.data_dir = core::data_dir_in(home_.path());
    options.runner.actions.training_script = training_script_;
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
  std::function<std::optional<fs::path>(const fs::path&, const fs::path&)> training_script_;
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

// The seeded task runs the fine-tuning script from where training_start finds it, while the task
// file keeps the seeded text.
TEST_F(BackgroundSetup, SeededTaskRunsTheScriptTrainingStartWouldRun) {
  training_script_ = stores::find_training_script;
  struct Case {
    std::string script;  // relative to the home; empty: no script anywhere
    bool edited;         // the user changed the task's command
    std::string output;  // what the run's one action printed (a part of it)
    bool success;
  };
  const std::vector<Case> cases = {
      {".quor/auto_train.sh", false, "trained by .quor/auto_train.sh", true},
      {"Code/brenx/agent/auto_train.sh", false, "trained by Code/brenx/agent/auto_train.sh", true},
      {"Code/quor/agent/auto_train.sh", false, "trained by Code/quor/agent/auto_train.sh", true},
      {".quor/auto_train.sh", true, "edited", true},
      // Nothing to run: the stored command runs, and bash says the script is missing.
      {"", false, "No such file or directory", false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(home_.path() / ".quor", ec);
    fs::remove_all(home_.path() / "Code", ec);
    if (!c.script.empty()) {
      fs::create_directories((home_.path() / c.script).parent_path());
      testkit::write_file(home_.path() / c.script, "echo trained by " + c.script + "\n");
    }
    std::shared_ptr<TaskRunner> runner;
    start(&runner);
    const std::string stored = std::get<TaskAction::RunCommand>(runner->get_tasks().at(0).actions.at(0).value).command;
    EXPECT_EQ(stored, "bash " + home_.path().string() + "/Code/brenx/agent/auto_train.sh");
    if (c.edited) {
      BackgroundTask task = runner->get_tasks().at(0);
      std::get<TaskAction::RunCommand>(task.actions.at(0).value).command = "echo edited";
      ASSERT_TRUE(runner->remove_task(kSeedTaskId));
      ASSERT_TRUE(runner->add_task(task));
    }
    auto result = runner->run_task(kSeedTaskId);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->details.size(), 1u) << c.script;
    EXPECT_NE(result->details[0].output.find(c.output), std::string::npos) << c.script << ": " << result->details[0].output;
    EXPECT_EQ(result->details[0].success, c.success) << c.script << ": " << result->details[0].output;
    // The file still holds the seeded text (or the user's own).
    EXPECT_EQ(std::get<TaskAction::RunCommand>(runner->get_tasks().at(0).actions.at(0).value).command,
              c.edited ? "echo edited" : stored);
  }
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
