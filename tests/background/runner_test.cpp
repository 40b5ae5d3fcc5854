#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "background/runner.hpp"
#include "core/files.hpp"
#include "core/home.hpp"
#include "support.hpp"
#include "testkit.hpp"
#include "text_pattern.hpp"

namespace quor::background {
namespace {

namespace fs = std::filesystem;
using testkit::FakeClock;
using testing::make_task;

class BackgroundRunner : public ::testing::Test {
 protected:
  fs::path quor() const { return home_.path() / ".quor"; }
  fs::path tasks_file() const { return quor() / "background_tasks.json"; }
  fs::path results_file() const { return quor() / "background_results.json"; }
  std::vector<fs::path> aside_files() const {
    std::vector<fs::path> out;
    if (!fs::exists(quor())) return out;
    for (const auto& e : fs::directory_iterator(quor()))
      if (e.path().filename().string().find(".unreadable-") != std::string::npos) out.push_back(e.path());
    return out;
  }
  // The runner's options in this test's home.
  RunnerOptions in_home() const {
    RunnerOptions options;
    options.home = home_.path();
    options.data_dir = core::data_dir_in(home_.path());
    return options;
  }
  testkit::TempHome home_;
};

TEST(BackgroundIds, GeneratedIdsFollowTheFixedRecipe) {
  EXPECT_EQ(generate_task_id(0), "00000000-0000-414f-b678-0005015edfbd");
  EXPECT_EQ(generate_task_id(1), "00000001-0000-407c-bfd0-001b15dbeb10");
  const char* form = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-00[0-9a-f]{10}";
  for (std::uint64_t n : {1765826765123456789ULL, ~0ULL, 42ULL}) EXPECT_TRUE(testkit::matches_pattern(generate_task_id(n), form)) << n;
}

TEST_F(BackgroundRunner, EmptyIdIsGeneratedFromTheClockAndStored) {
  FakeClock clock{core::SystemTime{}};  // the epoch
  TaskRunner runner(RunnerOptions{&clock, {}, home_.path(), core::data_dir_in(home_.path())});
  EXPECT_EQ(runner.add_task(make_task("", TaskSchedule{TaskSchedule::Interval{5}})), "00000000-0000-414f-b678-0005015edfbd");
  EXPECT_EQ(runner.add_task(make_task("mine", TaskSchedule{TaskSchedule::Interval{5}})), "mine");
  auto tasks = runner.get_tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].id, "00000000-0000-414f-b678-0005015edfbd");
  EXPECT_EQ(tasks[1].id, "mine");
}

// Quitting ends the commands of this runner only: its own later runs are refused, another
// runner's (a second application's, a test's) still run.
TEST_F(BackgroundRunner, EndingRunningCommandsRefusesThisRunnersLaterCommands) {
  TaskRunner runner(in_home());
  runner.add_task(make_task("cmd", TaskSchedule{TaskSchedule::Interval{5}},
                            {TaskAction{TaskAction::RunCommand{"echo ran"}}}));
  auto before = runner.run_task("cmd");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->details.at(0).output, "ran\n");
  runner.end_running_commands(std::chrono::milliseconds(0));
  auto after = runner.run_task("cmd");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->details.at(0).output, "Execution error: the application is quitting");
  EXPECT_FALSE(after->success);
  TaskRunner other(in_home());
  auto elsewhere = other.run_task("cmd");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->details.at(0).output, "ran\n");
}

TEST_F(BackgroundRunner, FreshHomeStartsEmptyAndCreatesThePrivateDataDirectory) {
  TaskRunner runner(in_home());
  EXPECT_TRUE(runner.get_tasks().empty());
  EXPECT_TRUE(runner.get_briefing_peek().empty());
  ASSERT_TRUE(fs::is_directory(quor()));
  struct stat st {};
  ASSERT_EQ(::stat(quor().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(tasks_file()));  // loading writes nothing
}

TEST_F(BackgroundRunner, ChangesAreSavedAndComeBackAfterARestart) {
  {
    TaskRunner runner(in_home());
    runner.add_task(make_task("a", TaskSchedule{TaskSchedule::Interval{5}}));
    runner.add_task(make_task("b", TaskSchedule{TaskSchedule::Daily{2, 0}}));
    runner.toggle_task("b", false);
    auto r = runner.run_task("a");
    ASSERT_TRUE(r);
  }
  TaskRunner again(in_home());
  auto tasks = again.get_tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_FALSE(tasks[1].enabled);
  EXPECT_EQ(tasks[0].last_result, "success");
  ASSERT_TRUE(tasks[0].last_run);
  ASSERT_EQ(again.get_briefing_peek().size(), 1u);
  EXPECT_EQ(again.get_briefing_peek()[0].timestamp, *tasks[0].last_run);
  EXPECT_EQ(testkit::read_file(tasks_file()), to_file_text(tasks));
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(quor())) EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
}

TEST_F(BackgroundRunner, SameIdTwiceRemoveTakesBothToggleAndRecordTheFirst) {
  TaskRunner runner(in_home());
  runner.add_task(make_task("dup", TaskSchedule{TaskSchedule::Interval{1}}));
  runner.add_task(make_task("dup", TaskSchedule{TaskSchedule::Interval{2}}));
  runner.toggle_task("dup", false);
  record_run(*runner.tasks(), *runner.results(), TaskResult{"dup", "n", "2026-01-01T00:00:00+00:00", false, "s", {}}, in_home().data_dir);
  auto tasks = runner.get_tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_FALSE(tasks[0].enabled);
  EXPECT_TRUE(tasks[1].enabled);
  EXPECT_EQ(tasks[0].last_result, "failed");
  EXPECT_FALSE(tasks[1].last_run);
  runner.remove_task("dup");
  EXPECT_TRUE(runner.get_tasks().empty());
  EXPECT_EQ(testkit::read_file(tasks_file()), "[]");
}

TEST_F(BackgroundRunner, ResultOfARemovedTaskIsStillKept) {
  TaskRunner runner(in_home());
  runner.add_task(make_task("a", TaskSchedule{TaskSchedule::Interval{1}}));
  runner.remove_task("a");
  fs::remove(tasks_file());
  record_run(*runner.tasks(), *runner.results(), TaskResult{"a", "n", "t", true, "s", {}}, in_home().data_dir);
  EXPECT_EQ(testkit::read_file(tasks_file()), "[]");  // rewritten although nothing matched
  EXPECT_EQ(runner.get_briefing_peek().size(), 1u);
}

TEST_F(BackgroundRunner, BriefingEmptiesTheListAndTheFile) {
  TaskRunner runner(in_home());
  EXPECT_TRUE(runner.get_briefing().value().empty());
  EXPECT_EQ(testkit::read_file(results_file()), "[]");
  record_run(*runner.tasks(), *runner.results(), TaskResult{"x", "n", "t", true, "s", {}}, in_home().data_dir);
  EXPECT_NE(testkit::read_file(results_file()), "[]");
  EXPECT_EQ(runner.get_briefing().value().size(), 1u);
  EXPECT_TRUE(runner.get_briefing_peek().empty());
  EXPECT_EQ(testkit::read_file(results_file()), "[]");
}

TEST_F(BackgroundRunner, UnreadableFilesAreMovedAsideBeforeAnySave) {
  fs::create_directories(quor());
  const std::string broken = "[{\"id\": \"a\", \"name\": \"half";
  testkit::write_file(tasks_file(), broken);
  testkit::write_file(results_file(), "[{\"task_id\": 1}]");
  TaskRunner runner(in_home());
  EXPECT_TRUE(runner.get_tasks().empty());
  EXPECT_TRUE(runner.get_briefing_peek().empty());
  auto aside = aside_files();
  ASSERT_EQ(aside.size(), 2u);
  bool kept = false;
  for (const auto& p : aside) kept = kept || testkit::read_file(p) == broken;
  EXPECT_TRUE(kept);
  runner.add_task(make_task("new", TaskSchedule{TaskSchedule::Interval{1}}));
  EXPECT_EQ(TaskRunner(in_home()).get_tasks().size(), 1u);
}

// A list past the read cap is not an empty list: it is kept aside whole, never replaced by the
// next save. The files are sparse, so they cost no disk.
TEST_F(BackgroundRunner, FilesPastTheReadCapAreMovedAsideNotOverwritten) {
  fs::create_directories(quor());
  const std::string head = "[{\"id\":\"keep-me\",\"name\":\"n\"";
  constexpr off_t kSize = 73401465;  // past the 64 MiB cap
  for (const fs::path& file : {tasks_file(), results_file()}) {
    testkit::write_file(file, head);
    ASSERT_EQ(::truncate(file.c_str(), kSize), 0) << file;
  }
  ::testing::internal::CaptureStderr();
  TaskRunner runner(in_home());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(runner.get_tasks().empty());
  EXPECT_TRUE(runner.get_briefing_peek().empty());
  for (const char* name : {"background_tasks.json", "background_results.json"}) {
    EXPECT_NE(err.find(std::string("[Quor] Unreadable ") + name + " (file is larger than 67108864 bytes) moved to "),
              std::string::npos)
        << err;
  }
  // Saves of both lists now write new files; the kept ones are untouched.
  ASSERT_TRUE(runner.add_task(make_task("seed", TaskSchedule{TaskSchedule::Interval{1}})));
  record_run(*runner.tasks(), *runner.results(), TaskResult{"seed", "n", "t", true, "s", {}}, in_home().data_dir);
  auto aside = aside_files();
  ASSERT_EQ(aside.size(), 2u);
  for (const auto& p : aside) {
    EXPECT_EQ(fs::file_size(p), static_cast<std::uintmax_t>(kSize)) << p;
    std::string start(head.size(), '\0');
    FILE* f = std::fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(start.data(), 1, start.size(), f), start.size());
    std::fclose(f);
    EXPECT_EQ(start, head) << p;
    fs::remove(p);
  }
  EXPECT_EQ(TaskRunner(in_home()).get_tasks().size(), 1u);
}

TEST_F(BackgroundRunner, DirectoryInPlaceOfTheFileGivesAnEmptyListAndStaysPut) {
  fs::create_directories(tasks_file());
  TaskRunner runner(in_home());
  EXPECT_TRUE(runner.get_tasks().empty());
  // The save fails, so the task is neither kept nor answered as added.
  EXPECT_EQ(runner.add_task(make_task("a", TaskSchedule{TaskSchedule::Interval{1}})).error(),
            "Failed to save tasks: " + tasks_file().string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(runner.get_tasks().empty());
  EXPECT_TRUE(fs::is_directory(tasks_file()));
  EXPECT_TRUE(aside_files().empty());
}

TEST_F(BackgroundRunner, WithoutAHomeEverythingLivesInMemory) {
  TaskRunner runner;  // no home
  runner.add_task(make_task("a", TaskSchedule{TaskSchedule::Interval{1}}));
  EXPECT_EQ(runner.get_tasks().size(), 1u);
  EXPECT_FALSE(tasks_path(fs::path()));
  EXPECT_EQ(tasks_path(fs::path()).error(), "Cannot determine home directory");
  EXPECT_FALSE(fs::exists(tasks_file()));
}

TEST_F(BackgroundRunner, OperationsGoOnThroughAPoisonedLock) {
  TaskRunner runner(in_home());
  runner.add_task(make_task("a", TaskSchedule{TaskSchedule::Interval{1}}));
  EXPECT_THROW(runner.tasks()->with_ignoring_poison([](std::vector<BackgroundTask>&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_THROW(runner.results()->with_ignoring_poison([](std::vector<TaskResult>&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  ASSERT_TRUE(runner.tasks()->poisoned());
  runner.add_task(make_task("b", TaskSchedule{TaskSchedule::Interval{1}}));
  runner.toggle_task("a", false);
  EXPECT_EQ(runner.get_tasks().size(), 2u);
  auto r = runner.run_task("b");
  ASSERT_TRUE(r);
  EXPECT_EQ(runner.get_briefing().value().size(), 1u);
}

// A process killed while it rewrites the tasks file leaves either the old or the new list.
TEST_F(BackgroundRunner, KilledWriterNeverLeavesATornFile) {
  TaskRunner(in_home()).add_task(make_task("seed", TaskSchedule{TaskSchedule::Interval{1}}));
  for (int round = 0; round < 5; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TaskRunner writer(in_home());
      std::string pad(20000, 'x');
      for (int i = 0;; ++i) {
        auto t = make_task("t" + std::to_string(i), TaskSchedule{TaskSchedule::Interval{1}});
        t.description = pad;
        writer.add_task(std::move(t));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 20 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto text = testkit::read_file(tasks_file());
    auto list = read_task_list(text);
    ASSERT_TRUE(list) << "round " << round << ": " << list.error();
    ASSERT_FALSE(list->empty());
    EXPECT_EQ(TaskRunner(in_home()).get_tasks().size(), list->size());
    EXPECT_TRUE(aside_files().empty());
  }
}

}  // namespace
}  // namespace quor::background

namespace quor::background {
namespace {

// A save that fails is the command's answer, and memory keeps what the file holds: nothing that
// a restart would lose is reported as done. A directory in place of a file makes every save fail.
TEST_F(BackgroundRunner, FailedSavesFailTheirCallAndLeaveMemoryAsStored) {
  const std::string cause = "Is a directory (os error 21)";
  {
    TaskRunner runner(in_home());
    ASSERT_EQ(runner.add_task(make_task("kept", TaskSchedule{TaskSchedule::Interval{5}})), "kept");
    fs::remove(tasks_file());
    fs::create_directories(tasks_file());
    struct Case {
      const char* what;
      std::function<core::Status()> call;
    } cases[] = {
        {"add", [&]() -> core::Status {
           auto r = runner.add_task(make_task("my-task", TaskSchedule{TaskSchedule::Interval{5}}));
           if (!r) return core::fail(r.error());
           return {};
         }},
        {"remove", [&] { return runner.remove_task("kept"); }},
        {"toggle", [&] { return runner.toggle_task("kept", false); }},
    };
    for (const auto& c : cases) {
      auto r = c.call();
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), "Failed to save tasks: " + tasks_file().string() + ": " + cause) << c.what;
      auto tasks = runner.get_tasks();
      ASSERT_EQ(tasks.size(), 1u) << c.what;
      EXPECT_EQ(tasks[0].id, "kept");
      EXPECT_TRUE(tasks[0].enabled) << c.what;
    }
    EXPECT_EQ(runner.run_task("kept").error(), "Failed to save tasks: " + tasks_file().string() + ": " + cause);
    fs::remove(tasks_file());
  }
  {
    TaskRunner runner(in_home());
    ASSERT_TRUE(runner.get_briefing());  // the first part's run was stored: taken here
    ASSERT_EQ(runner.add_task(make_task("t", TaskSchedule{TaskSchedule::Interval{5}})), "t");
    fs::remove(results_file());
    fs::create_directories(results_file());
    EXPECT_EQ(runner.run_task("t").error(), "Failed to save results: " + results_file().string() + ": " + cause);
    // The run happened: its result waits in memory for the next save that succeeds.
    ASSERT_EQ(runner.get_briefing_peek().size(), 1u);
    EXPECT_EQ(runner.get_briefing().error(), "Failed to save results: " + results_file().string() + ": " + cause);
    EXPECT_EQ(runner.get_briefing_peek().size(), 1u);
    fs::remove(results_file());
    EXPECT_EQ(runner.get_briefing().value().size(), 1u);
    EXPECT_TRUE(runner.get_briefing_peek().empty());
  }
}

}  // namespace
}  // namespace quor::background

namespace quor::background {
namespace {

// Control characters take six bytes each in the file ("\u0001"), so a list past the cap needs far
// less memory than the cap itself.
std::string text_that_grows_sixfold(std::size_t file_bytes) { return std::string(file_bytes / 6 + 1, '\x01'); }

// A start reads at most the cap; a save that would write more fails, says so, and leaves both the
// file and memory as they were, so a restart still finds every task it acknowledged.
TEST_F(BackgroundRunner, SavesPastTheReadCapFailAndKeepTheFileAsItWas) {
  const std::size_t past_cap = core::kStoreFileLimit + 4096;
  TaskRunner runner(in_home());
  ASSERT_EQ(runner.add_task(make_task("small", TaskSchedule{TaskSchedule::Interval{5}})), "small");
  ASSERT_EQ(runner.run_task("small").value().task_id, "small");
  const std::string tasks_before = testkit::read_file(tasks_file());
  const std::string results_before = testkit::read_file(results_file());

  auto big = make_task("big", TaskSchedule{TaskSchedule::Interval{5}});
  big.description = text_that_grows_sixfold(past_cap);
  auto added = runner.add_task(std::move(big));
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().starts_with("Failed to save tasks: the list would take ")) << added.error();
  EXPECT_NE(added.error().find("more than the 67108864 bytes a file may hold; the file keeps its last saved list"),
            std::string::npos)
      << added.error();
  EXPECT_EQ(runner.get_tasks().size(), 1u);
  EXPECT_EQ(testkit::read_file(tasks_file()), tasks_before);

  TaskResult huge{"small", "Task small", "2026-03-10T02:00:00+00:00", true, text_that_grows_sixfold(past_cap), {}};
  auto recorded = record_run(*runner.tasks(), *runner.results(), huge, in_home().data_dir);
  ASSERT_FALSE(recorded);
  EXPECT_TRUE(recorded.error().starts_with("Failed to save results: the list would take ")) << recorded.error();
  EXPECT_EQ(testkit::read_file(results_file()), results_before);

  TaskRunner restarted(in_home());
  ASSERT_EQ(restarted.get_tasks().size(), 1u);
  EXPECT_EQ(restarted.get_tasks()[0].id, "small");
  EXPECT_EQ(restarted.get_briefing_peek().size(), 1u);
  EXPECT_TRUE(aside_files().empty());
}

// A data directory that cannot be made or used is a failed save: the task is not acknowledged,
// and the error says why. Root may write anywhere, so the obstacles are regular files in the way.
TEST(BackgroundRunnerNowhereToSave, AddingATaskFailsWithTheReason) {
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path&)> make_home;  // from a fresh folder
    std::string error;
  } cases[] = {
      {"a regular file where ~/.quor should be",
       [](const fs::path& root) {
         testkit::write_file(root / ".quor", "not a folder");
         return root;
       },
       "Failed to save tasks: Not a directory (os error 20)"},
      {"a home whose folder is a regular file",
       [](const fs::path& root) {
         testkit::write_file(root / "home", "not a folder");
         return root / "home";
       },
       "Failed to save tasks: Cannot create dir: Not a directory (os error 20)"},
      {"a home below a regular file",
       [](const fs::path& root) {
         testkit::write_file(root / "file", "not a folder");
         return root / "file" / "home";
       },
       "Failed to save tasks: Cannot create dir: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    testkit::TempHome root;
    RunnerOptions options;
    options.home = c.make_home(root.path());
    options.data_dir = core::data_dir_in(options.home);
    TaskRunner runner(options);
    auto added = runner.add_task(make_task("p1", TaskSchedule{TaskSchedule::Interval{5}}));
    ASSERT_FALSE(added) << c.what;
    EXPECT_EQ(added.error(), c.error) << c.what;
    EXPECT_TRUE(runner.get_tasks().empty()) << c.what;
    EXPECT_EQ(runner.toggle_task("p1", false).error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace quor::background
