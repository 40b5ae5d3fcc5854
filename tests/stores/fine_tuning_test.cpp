#include "stores/fine_tuning.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/home.hpp"
#include "store_fixture.hpp"
#include "stores/timestamps.hpp"
#include "stores/training_log.hpp"

namespace quor::stores {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;
using testing::form_of;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class FineTuning : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    fs::create_directories(data());
    fakes_.add("bash");  // the training script never really runs
  }

  fs::path data() const { return quor() / "training_data"; }

  void write_lines(const std::string& file, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "{\"line\":" + std::to_string(i) + "}\n";
    testkit::write_file(data() / file, text);
  }

  // `lora`: `mlx_lm.lora` on PATH; the package stays importable either way unless `importable` is false.
  void probes(bool lora, const std::string& http_code, bool importable = true) {
    testkit::FakeReply python;
    python.status = importable ? 0 : 1;
    fakes_.add("python3", python);
    testkit::FakeReply curl;
    curl.out = http_code;  // curl prints the code and exits 7 when nothing listens
    curl.status = http_code == "200" ? 0 : 7;
    fakes_.add("curl", curl);
    testkit::FakeReply which;
    which.out = lora ? "/usr/local/bin/mlx_lm.lora\n" : "";
    which.status = lora ? 0 : 1;
    fakes_.add("which", which);
  }

  fs::path make_script(const fs::path& path) {
    fs::create_directories(path.parent_path());
    testkit::write_file(path, "#!/bin/bash\nexit 0\n");
    return path;
  }

  testkit::FakePrograms fakes_;
};

TEST_F(FineTuning, LineCountsFollowLineFeeds) {
  struct Case {
    std::string text;
    std::size_t lines;
  };
  const Case cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\n\n\nb\n", 4}, {"\n", 1}};
  for (const auto& c : cases) {
    testkit::write_file(data() / "interactions.jsonl", c.text);
    EXPECT_EQ(count_file_lines(data() / "interactions.jsonl"), c.lines) << "text: " << c.text;
  }
  testkit::write_file(data() / "interactions.jsonl", "a\n\xff\n");
  EXPECT_EQ(count_file_lines(data() / "interactions.jsonl"), 0u) << "not UTF-8";
  EXPECT_EQ(count_file_lines(data() / "missing.jsonl"), 0u);
}

// Counting needs none of the file kept, so a file past the stores' read cap is still counted:
// three lines, a hole of NUL bytes ending in a line feed, and a last line without one.
TEST_F(FineTuning, FilesPastTheReadCapAreCountedWhole) {
  testing::write_sparse(data() / "interactions.jsonl", "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n", testing::kPastTheCap,
                        "\n{\"a\":4}");
  EXPECT_EQ(count_file_lines(data() / "interactions.jsonl"), 5u);
  probes(true, "200");
  auto r = form_of(training_check(training()));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["exampleCount"], 5);
  // A bad byte anywhere still counts nothing, past the cap as before it.
  testing::write_sparse(data() / "interactions.jsonl", "a\n", testing::kPastTheCap, "\xff\n");
  EXPECT_EQ(count_file_lines(data() / "interactions.jsonl"), 0u);
  fs::remove(data() / "interactions.jsonl");
}

TEST_F(FineTuning, CheckAnswersThresholdsAndProbes) {
  struct Case {
    int examples;  // -1: no file
    int pairs;
    bool mlx;  // the `mlx_lm.lora` command on PATH
    std::string http;
    std::string expected;
  };
  const Case cases[] = {
      {-1, 0, true, "200",
       R"({"dpoReady":false,"exampleCount":0,"minExamples":30,"mlxAvailable":true,"ollamaRunning":true,)"
       R"("preferenceCount":0,"ready":false,"trainingModes":{"dpo":false,"sft":false}})"},
      {29, 9, true, "200",
       R"({"dpoReady":false,"exampleCount":29,"minExamples":30,"mlxAvailable":true,"ollamaRunning":true,)"
       R"("preferenceCount":9,"ready":false,"trainingModes":{"dpo":false,"sft":false}})"},
      {30, 10, true, "200",
       R"({"dpoReady":true,"exampleCount":30,"minExamples":30,"mlxAvailable":true,"ollamaRunning":true,)"
       R"("preferenceCount":10,"ready":true,"trainingModes":{"dpo":true,"sft":true}})"},
      {30, 10, true, "000",
       R"({"dpoReady":true,"exampleCount":30,"minExamples":30,"mlxAvailable":true,"ollamaRunning":false,)"
       R"("preferenceCount":10,"ready":false,"trainingModes":{"dpo":true,"sft":true}})"},
      {30, 0, false, "200",
       R"({"dpoReady":false,"exampleCount":30,"minExamples":30,"mlxAvailable":false,"ollamaRunning":true,)"
       R"("preferenceCount":0,"ready":false,"trainingModes":{"dpo":false,"sft":true}})"},
  };
  for (const auto& c : cases) {
    fs::remove(data() / "interactions.jsonl");
    fs::remove(data() / "preferences.jsonl");
    if (c.examples >= 0) write_lines("interactions.jsonl", c.examples);
    if (c.pairs > 0) write_lines("preferences.jsonl", c.pairs);
    probes(c.mlx, c.http);
    auto r = form_of(training_check(training()));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->dump(), c.expected) << c.examples << " examples, " << c.pairs << " pairs, curl " << c.http;
  }
  ASSERT_FALSE(fakes_.calls("which").empty());
  EXPECT_EQ(fakes_.calls("which").back().argv, (std::vector<std::string>{"mlx_lm.lora"}));
  EXPECT_EQ(fakes_.calls("curl").back().argv,
            (std::vector<std::string>{"-s", "-o", "/dev/null", "-w", "%{http_code}", "http://localhost:11434/api/tags"}));
}

// The package importable and its command not on PATH: the check and the start agree it cannot train,
// and with the command there (the package's import failing or not) both agree it can.
TEST_F(FineTuning, CheckAndStartUseTheOneProbe) {
  write_lines("interactions.jsonl", 30);
  make_script(quor() / "auto_train.sh");
  struct Case {
    bool lora, importable;
  };
  for (const Case c : {Case{false, true}, Case{true, false}, Case{true, true}}) {
    probes(c.lora, "200", c.importable);
    auto check = form_of(training_check(training()));
    ASSERT_TRUE(check.has_value()) << check.error();
    EXPECT_EQ((*check)["mlxAvailable"], c.lora) << c.lora << c.importable;
    EXPECT_EQ((*check)["ready"], c.lora) << c.lora << c.importable;
    auto start = form_of(training_start(training()));
    EXPECT_EQ(start.has_value(), c.lora) << (start ? start->dump() : start.error());
    if (!c.lora) {
      EXPECT_EQ(start.error(), "MLX not installed. Run: pip3 install mlx-lm");
    }
  }
}

TEST_F(FineTuning, CheckAsksTheServerOfTheInjectedRecord) {
  probes(false, "200");
  core::InferenceServer server;
  server.host = "127.0.0.1";
  server.main_port = 21000;
  auto r = form_of(training_check(training(), server));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE((*r)["ollamaRunning"].get<bool>());
  EXPECT_EQ(fakes_.calls("curl").back().argv.back(), "http://127.0.0.1:21000/api/tags");
}

TEST_F(FineTuning, CheckCountsProgramsThatCannotStartAsMissing) {
  fakes_.only_fakes();  // neither python3 nor curl can be found
  write_lines("interactions.jsonl", 30);
  auto r = form_of(training_check(training()));
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE((*r)["mlxAvailable"].get<bool>());
  EXPECT_FALSE((*r)["ollamaRunning"].get<bool>());
  EXPECT_FALSE((*r)["ready"].get<bool>());
  EXPECT_TRUE((*r)["trainingModes"]["sft"].get<bool>());
}

TEST_F(FineTuning, StartReportsTheFirstFailingConditionInOrder) {
  // Nothing in place: the MLX command is checked first.
  probes(/*lora=*/false, "200");
  auto r = form_of(training_start(training()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "MLX not installed. Run: pip3 install mlx-lm");
  EXPECT_EQ(fakes_.calls("which").back().argv, (std::vector<std::string>{"mlx_lm.lora"}));

  probes(/*lora=*/true, "200");
  r = form_of(training_start(training()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "Need at least 30 training examples, have 0. Keep chatting with Quor to generate more data.");

  write_lines("interactions.jsonl", 29);
  make_script(quor() / "auto_train.sh");
  r = form_of(training_start(training()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "Need at least 30 training examples, have 29. Keep chatting with Quor to generate more data.");

  fs::remove(quor() / "auto_train.sh");
  write_lines("interactions.jsonl", 30);
  r = form_of(training_start(training()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "auto_train.sh not found. Copy it to ~/.quor/auto_train.sh");
  EXPECT_TRUE(fakes_.calls("bash").empty());
}

TEST_F(FineTuning, StartRunsTheScriptWithBashAndAnswersItsPid) {
  probes(true, "200");
  write_lines("interactions.jsonl", 31);
  const fs::path script = make_script(quor() / "auto_train.sh");

  CaptureStdout();
  auto r = form_of(training_start(training()));
  const std::string out = GetCapturedStdout();
  ASSERT_TRUE(r.has_value()) << r.error();
  const int pid = (*r)["pid"].get<int>();
  EXPECT_GT(pid, 0);
  EXPECT_EQ(r->dump(), "{\"exampleCount\":31,\"pid\":" + std::to_string(pid) + ",\"started\":true}");
  EXPECT_EQ(out, "[Quor] Training started (pid " + std::to_string(pid) + "), 31 examples\n");
  EXPECT_TRUE(fs::is_directory(quor() / "training_logs"));

  // The fake records its call when it runs, which is after the answer.
  for (auto until = testkit::deadline_in(std::chrono::seconds(2)); fakes_.calls("bash").empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(fakes_.calls("bash").size(), 1u);
  EXPECT_EQ(fakes_.calls("bash")[0].argv, (std::vector<std::string>{script.string()}));
}

void set_mtime(const fs::path& path, long seconds, long nanos) {
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(FineTuning, StartFailsWhenBashCannotBeStarted) {
  probes(true, "200");
  write_lines("interactions.jsonl", 30);
  make_script(quor() / "auto_train.sh");
  fakes_.only_fakes();
  fs::remove(fakes_.dir() / "bash");
  auto r = form_of(training_start(training()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to start training: No such file or directory (os error 2)");
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // The process was reaped between the open and the read (the read answers ESRCH): it is gone.
    return 0;
  }
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}

TEST_F(FineTuning, FinishedScriptIsReapedNotLeftAZombie) {
  probes(true, "200");
  write_lines("interactions.jsonl", 30);
  make_script(quor() / "auto_train.sh");
  CaptureStdout();
  auto r = form_of(training_start(training()));
  GetCapturedStdout();
  ASSERT_TRUE(r.has_value()) << r.error();
  const int pid = (*r)["pid"].get<int>();

  // The fake bash exits at once; once reaped, its pid is gone. A zombie would stay in state Z.
  char state = 'R';
  for (int i = 0; i < 500; ++i) {
    state = process_state(pid);
    if (state == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state, 0) << "process " << pid << " still there in state " << state;
}

TEST_F(FineTuning, ScriptSearchOrder) {
  const fs::path home = home_.path();
  EXPECT_FALSE(find_training_script(home, core::data_dir_in(home)).has_value());
  const fs::path in_quor = make_script(quor() / "auto_train.sh");
  EXPECT_EQ(find_training_script(home, core::data_dir_in(home)), in_quor);
  const fs::path brenx = make_script(home / "Code" / "brenx" / "agent" / "auto_train.sh");
  EXPECT_EQ(find_training_script(home, core::data_dir_in(home)), brenx);
  const fs::path first = make_script(home / "Code" / "quor" / "agent" / "auto_train.sh");
  EXPECT_EQ(find_training_script(home, core::data_dir_in(home)), first);

  // The start runs the first of them.
  probes(true, "200");
  write_lines("interactions.jsonl", 30);
  CaptureStdout();
  ASSERT_TRUE(training_start(training()).has_value());
  GetCapturedStdout();
  for (auto until = testkit::deadline_in(std::chrono::seconds(2)); fakes_.calls("bash").empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(fakes_.calls("bash").size(), 1u);
  EXPECT_EQ(fakes_.calls("bash")[0].argv, (std::vector<std::string>{first.string()}));
}

TEST_F(FineTuning, CommandsWithoutHomeAnswerNoHomeDir) {
  const TrainingData no_home{fs::path(), fs::path()};
  EXPECT_EQ(training_check(no_home).error(), "No home dir");
  EXPECT_EQ(training_start(no_home).error(), "No home dir");
  EXPECT_EQ(training_status(no_home).error(), "No home dir");
}

TEST_F(FineTuning, StatusWithoutLogs) {
  auto r = form_of(training_status(training()));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dump(), R"({"adapterCount":0,"lastTrained":"never","logTail":"No training logs found."})");

  fs::create_directories(quor() / "training_logs");
  testkit::write_file(quor() / "training_logs" / "notes.txt", "x\n");
  r = form_of(training_status(training()));
  EXPECT_EQ(r->dump(), R"({"adapterCount":0,"lastTrained":"never","logTail":"No training logs found."})");
}

TEST_F(FineTuning, StatusReadsTheNewestLogAndCountsAdapters) {
  const fs::path logs = quor() / "training_logs";
  fs::create_directories(logs);
  testkit::write_file(logs / "old.log", "old\n");
  testkit::write_file(logs / "new.log", "one\r\ntwo\nthree\nfour\nfive\n");
  set_mtime(logs / "old.log", 1741356000, 0);
  set_mtime(logs / "new.log", 1741359600, 250000000);
  fs::create_directories(quor() / "adapters" / "run-1");
  testkit::write_file(quor() / "adapters" / "adapters.safetensors", "");
  testkit::write_file(quor() / "adapters" / "config.json", "{}");

  auto r = form_of(training_status(training()));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["adapterCount"], 3);
  EXPECT_EQ((*r)["logTail"], "one\ntwo\nthree\nfour\nfive");
  EXPECT_EQ((*r)["lastTrained"], "2025-03-07T15:00:00.250+00:00");

  // A newer log takes over.
  set_mtime(logs / "old.log", 1741359601, 0);
  r = form_of(training_status(training()));
  EXPECT_EQ((*r)["logTail"], "old");
  EXPECT_EQ((*r)["lastTrained"], "2025-03-07T15:00:01+00:00");
}

TEST_F(FineTuning, StatusTailKeepsTheLastTwentyLines) {
  const fs::path logs = quor() / "training_logs";
  fs::create_directories(logs);
  std::string text;
  std::string expected;
  for (int i = 1; i <= 25; ++i) {
    text += "line " + std::to_string(i) + "\n";
    if (i > 5) expected += (i > 6 ? "\n" : "") + std::string("line ") + std::to_string(i);
  }
  testkit::write_file(logs / "run.log", text);
  auto r = form_of(training_status(training()));
  EXPECT_EQ((*r)["logTail"], expected);

  testkit::write_file(logs / "run.log", "bad \xff\n");
  r = form_of(training_status(training()));
  EXPECT_EQ((*r)["logTail"], "");
  EXPECT_NE((*r)["lastTrained"], "never");
}

// A long training run's log outgrows the stores' cap; its tail is still its last lines.
TEST_F(FineTuning, StatusTailOfALogPastTheReadCap) {
  const fs::path logs = quor() / "training_logs";
  fs::create_directories(logs);
  std::string tail = "\n";
  std::string expected;
  for (int i = 1; i <= 20; ++i) {
    tail += "step " + std::to_string(i) + "\r\n";
    expected += (i > 1 ? "\n" : "") + std::string("step ") + std::to_string(i);
  }
  testing::write_sparse(logs / "run.log", "start\n", testing::kPastTheCap, tail);
  auto r = form_of(training_status(training()));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["logTail"], expected);
  fs::remove(logs / "run.log");
}

}  // namespace
}  // namespace quor::stores
