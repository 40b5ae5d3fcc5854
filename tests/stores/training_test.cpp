#include "stores/training_log.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "core/state_registry.hpp"
#include "store_fixture.hpp"
#include "stores/memory.hpp"
#include "stores/commands.hpp"

namespace quor::stores {
namespace {

using testing::at_utc;
using testkit::FakeClock;
namespace fs = std::filesystem;
using testing::StoreTest;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

class TrainingLog : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    fs::create_directories(data());
    for (auto& row : stores_commands()) rows_.emplace(row.name, std::move(row));
    bind_stores(registry_);
  }

  fs::path data() const { return quor() / "training_data"; }
  std::string interactions() const { return read(data() / "interactions.jsonl"); }
  std::string preferences() const { return read(data() / "preferences.jsonl"); }
  static std::string read(const fs::path& p) { return fs::exists(p) ? testkit::read_file(p) : std::string(); }

  core::CommandResult call(const std::string& name, const json& args) {
    return testkit::call_row(rows_, name, args, registry_);
  }

  // A correction through its command row, with both console streams captured.
  struct Outcome {
    core::CommandResult result;
    std::string out;
    std::string err;
  };
  Outcome correct(const std::string& original, const std::string& corrected) {
    CaptureStdout();
    CaptureStderr();
    auto r = call("memory_log_correction", {{"original", original}, {"corrected", corrected}});
    std::string out = GetCapturedStdout();
    std::string err = GetCapturedStderr();
    return {std::move(r), std::move(out), std::move(err)};
  }

  void init_memory() { ASSERT_TRUE(memory_init(memory()).has_value()); }

  FakeClock clock_{at_utc(2025, 3, 7, 14, 5, 9) + std::chrono::milliseconds(120)};
  std::map<std::string, core::CommandRow> rows_;
  core::StateRegistry registry_;
};

TEST_F(TrainingLog, RowsDeclareTheirModesAndKeys) {
  const std::map<std::string, std::pair<core::Mode, std::vector<std::string>>> expected = {
      {"training_log_interaction", {core::Mode::Async, {"userMessage", "assistantResponse", "modelSource"}}},
      {"training_check", {core::Mode::Async, {}}},
      {"training_start", {core::Mode::Async, {}}},
      {"training_status", {core::Mode::Async, {}}},
      {"memory_log_correction", {core::Mode::Sync, {"original", "corrected"}}},
  };
  for (const auto& [name, want] : expected) {
    ASSERT_TRUE(rows_.count(name)) << name;
    const auto& row = rows_.at(name);
    EXPECT_EQ(row.mode, want.first) << name;
    std::vector<std::string> keys;
    for (const auto& p : row.params) {
      if (p.injected()) continue;
      EXPECT_EQ(p.type, core::ParamType::Text) << name;
      EXPECT_FALSE(p.optional) << name;
      keys.push_back(p.key());
    }
    EXPECT_EQ(keys, want.second) << name;
  }
}

TEST_F(TrainingLog, InteractionLineHasFixedKeysEscapingAndOffset) {
  auto r = training_log_interaction(training(), "say \"hi\"\nnow", "ok \xC3\xBC \\ \x01\t", "local", clock_);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "logged");
  EXPECT_EQ(interactions(),
            "{\"messages\":[{\"content\":\"say \\\"hi\\\"\\nnow\",\"role\":\"user\"},"
            "{\"content\":\"ok \xC3\xBC \\\\ \\u0001\\t\",\"role\":\"assistant\"}],"
            "\"source\":\"local\",\"timestamp\":\"2025-03-07T14:05:09.120+00:00\"}\n");

  // A whole second has no fraction; the next call appends.
  clock_.set(at_utc(2025, 3, 7, 14, 5, 10));
  ASSERT_TRUE(training_log_interaction(training(), "a", "b", "cloud", clock_).has_value());
  EXPECT_TRUE(interactions().ends_with("\"source\":\"cloud\",\"timestamp\":\"2025-03-07T14:05:10+00:00\"}\n"));
  EXPECT_EQ(count_lines(interactions()), 2u);
}

TEST_F(TrainingLog, InteractionCommandStampsTheCurrentTimeInUtc) {
  auto r = call("training_log_interaction",
                {{"userMessage", "say \"hi\"\nnow"}, {"assistantResponse", "yes"}, {"modelSource", "local"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, json("logged"));
  const std::string text = interactions();
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_THAT(text, HasSubstr("{\"messages\":[{\"content\":\"say \\\"hi\\\"\\nnow\",\"role\":\"user\"}"));
  json line = json::parse(text);
  const std::string stamp = line["timestamp"];
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  EXPECT_EQ(stamp[10], 'T');
}

// Each answer the page shows is an interaction the statistics count, the accuracy is taken
// against and the timeline shows as today's activity, also when its training line cannot be
// written (no training folder).
TEST_F(TrainingLog, EveryLoggedAnswerCountsAsAnInteraction) {
  init_memory();
  const json answer = {{"userMessage", "hi"}, {"assistantResponse", "hello"}, {"modelSource", "local"}};
  ASSERT_TRUE(call("training_log_interaction", answer).has_value());
  ASSERT_TRUE(call("memory_log_correction", {{"original", "hello"}, {"corrected", "hi there"}}).has_value());
  fs::remove_all(data());
  CaptureStderr();
  auto unlogged = call("training_log_interaction", answer);
  GetCapturedStderr();
  EXPECT_FALSE(unlogged.has_value());

  auto stats = call("memory_get_stats", json::object());
  ASSERT_TRUE(stats.has_value()) << stats.error();
  EXPECT_EQ((*stats)["interactionCount"], 2) << *stats;
  EXPECT_NE((*stats)["lastInteraction"], "never") << *stats;
  auto accuracy = call("memory_get_accuracy", json::object());
  ASSERT_TRUE(accuracy.has_value()) << accuracy.error();
  EXPECT_EQ(*accuracy, json(0.5));
  auto timeline = call("memory_get_timeline", {{"days", 1}});
  ASSERT_TRUE(timeline.has_value()) << timeline.error();
  ASSERT_EQ(timeline->size(), 1u) << *timeline;
  EXPECT_EQ((*timeline)[0]["interactions"], 2) << *timeline;
}

TEST_F(TrainingLog, InteractionNeedsTheFolderAndAHome) {
  fs::remove_all(data());
  auto r = training_log_interaction(training(), "a", "b", "local");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Cannot open log: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(data())) << "the folder is start-up's to make";

  auto none = training_log_interaction(TrainingData(fs::path(), fs::path()), "a", "b", "local");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No home dir");
}

// A link in a log's place, to a file outside ~/.quor, is never written through.
TEST_F(TrainingLog, ALinkInALogsPlaceIsNotWrittenThrough) {
  init_memory();
  const fs::path outside = home_.path() / "outside.jsonl";
  testkit::write_file(outside, "theirs\n");
  fs::create_symlink(outside, data() / "interactions.jsonl");
  auto r = training_log_interaction(training(), "a", "b", "local");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Cannot open log: a link, not written through");
  fs::remove(data() / "interactions.jsonl");
  ASSERT_TRUE(training_log_interaction(training(), "q", "a", "local").has_value());
  fs::create_symlink(outside, data() / "preferences.jsonl");
  auto o = correct("a", "b");
  ASSERT_TRUE(o.result.has_value());
  EXPECT_EQ(o.err, "[Quor] DPO preference log failed: Cannot open DPO log: a link, not written through\n");
  EXPECT_EQ(testkit::read_file(outside), "theirs\n");
}

TEST_F(TrainingLog, CorrectionWithoutInteractionsIsStoredButNotPaired) {
  init_memory();
  auto o = correct("wrong", "right");
  ASSERT_TRUE(o.result.has_value()) << o.result.error();
  EXPECT_EQ(*o.result, json("logged"));
  EXPECT_EQ(o.out, "[Quor] DPO: skipping \u2014 no prompt to pair with correction\n");
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(fs::exists(data() / "preferences.jsonl"));
  EXPECT_EQ(count("memory.db", "SELECT COUNT(*) FROM corrections WHERE original = 'wrong' AND corrected = 'right'"),
            1);
}

TEST_F(TrainingLog, CorrectionAfterAnInteractionWritesThePair) {
  init_memory();
  ASSERT_TRUE(training_log_interaction(training(), "What is 2+2?", "5", "local", clock_).has_value());
  auto o = correct("5", "4");
  ASSERT_TRUE(o.result.has_value()) << o.result.error();
  EXPECT_EQ(o.out, "[Quor] DPO preference logged (prompt: What is 2+2?... chosen: 4... rejected: 5...)\n");
  const std::string text = preferences();
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_THAT(text.substr(0, text.size() - 1),
              ::testing::MatchesRegex("\\{\"chosen\":\"4\",\"prompt\":\"What is 2\\+2\\?\",\"rejected\":\"5\","
                                      "\"timestamp\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+\\+00:00\"\\}"));

  // Exact bytes, with the clock fixed.
  ASSERT_TRUE(log_dpo_preference(training(), "x\"", "y\n", clock_).has_value());
  EXPECT_TRUE(preferences().ends_with(
      "{\"chosen\":\"y\\n\",\"prompt\":\"What is 2+2?\",\"rejected\":\"x\\\"\","
      "\"timestamp\":\"2025-03-07T14:05:09.120+00:00\"}\n"));
}

TEST_F(TrainingLog, PromptComesFromTheLastNonBlankLineOnly) {
  const std::string good = "{\"messages\":[{\"content\":\"first\",\"role\":\"user\"}],\"source\":\"l\"}";
  struct Case {
    const char* name;
    std::string file;
    std::string prompt;
  };
  const Case cases[] = {
      {"blank lines after the last example", good + "\n\n  \t\n\n", "first"},
      {"carriage returns before line feeds", good + "\r\n\r\n", "first"},
      {"last line not JSON, earlier line valid", good + "\n{not json\n", kNoPromptRecovered},
      {"several user messages pair with the first",
       "{\"messages\":[{\"content\":\"sys\",\"role\":\"system\"},{\"content\":\"one\",\"role\":\"user\"},"
       "{\"content\":\"two\",\"role\":\"user\"}]}\n",
       "one"},
      {"first user message without text content",
       "{\"messages\":[{\"content\":7,\"role\":\"user\"},{\"content\":\"two\",\"role\":\"user\"}]}\n",
       kNoPromptRecovered},
      {"messages not an array", "{\"messages\":{\"role\":\"user\"}}\n", kNoPromptRecovered},
      {"only blank lines", "\n \n", kNoPromptRecovered},
      {"not UTF-8", "{\"messages\":[{\"content\":\"\xff\",\"role\":\"user\"}]}\n", kNoPromptRecovered},
      {"a torn last line after a whole one", good + "\n{\"messages\":[{\"content\":\"cut", "first"},
      {"a whole record cut before its line feed",
       good + "\n{\"messages\":[{\"content\":\"late\",\"role\":\"user\"}],\"source\":\"l\"}", "first"},
  };
  for (const auto& c : cases) {
    testkit::write_file(data() / "interactions.jsonl", c.file);
    EXPECT_EQ(last_logged_prompt(training()), c.prompt) << c.name;
  }
}

// The search keeps only the last non-blank line while the file streams past, so a file past the
// stores' read cap still gives its prompt; a correction pairs with it.
TEST_F(TrainingLog, PromptOfAFilePastTheReadCap) {
  init_memory();
  const std::string last = "{\"messages\":[{\"content\":\"late\",\"role\":\"user\"}],\"source\":\"l\"}";
  testing::write_sparse(data() / "interactions.jsonl", "{\"messages\":[]}\n", testing::kPastTheCap,
                        "\n" + last + "\n\n");
  EXPECT_EQ(last_logged_prompt(training()), "late");
  auto outcome = correct("wrong", "right");
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
  EXPECT_NE(preferences().find("\"prompt\":\"late\""), std::string::npos) << preferences();
  fs::remove(data() / "interactions.jsonl");
}

TEST_F(TrainingLog, LiteralNoPromptMarkerIsTreatedAsNoPrompt) {
  init_memory();
  ASSERT_TRUE(training_log_interaction(training(), kNoPromptRecovered, "answer", "local").has_value());
  auto o = correct("a", "b");
  EXPECT_EQ(*o.result, json("logged"));
  EXPECT_THAT(o.out, HasSubstr("[Quor] DPO: skipping"));
  EXPECT_FALSE(fs::exists(data() / "preferences.jsonl"));
}

TEST_F(TrainingLog, PairFailureIsPrintedAndTheCorrectionStillSucceeds) {
  init_memory();
  ASSERT_TRUE(training_log_interaction(training(), "q", "a", "local").has_value());
  fs::create_directory(data() / "preferences.jsonl");
  auto o = correct("a", "b");
  ASSERT_TRUE(o.result.has_value());
  EXPECT_EQ(*o.result, json("logged"));
  EXPECT_EQ(o.err, "[Quor] DPO preference log failed: Cannot open DPO log: Is a directory (os error 21)\n");
  EXPECT_EQ(count("memory.db", "SELECT COUNT(*) FROM corrections"), 1);
}

TEST_F(TrainingLog, FailedCorrectionInsertWritesNoPair) {
  // memory.db without its tables: the insert fails before any pair is tried.
  ASSERT_TRUE(training_log_interaction(training(), "q", "a", "local").has_value());
  auto o = correct("a", "b");
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error(), "Correction log error: no such table: corrections");
  EXPECT_FALSE(fs::exists(data() / "preferences.jsonl"));
  EXPECT_EQ(o.out, "");
}

TEST_F(TrainingLog, PreviewsCutAtThirtyCharactersNotBytes) {
  init_memory();
  std::string emoji40;
  for (int i = 0; i < 40; ++i) emoji40 += "\xF0\x9F\x98\x80";
  std::string emoji30;
  for (int i = 0; i < 30; ++i) emoji30 += "\xF0\x9F\x98\x80";
  ASSERT_TRUE(training_log_interaction(training(), emoji40, "a", "local").has_value());
  auto o = correct("0123456789012345678901234567890123456789", "ok");
  EXPECT_EQ(o.out, "[Quor] DPO preference logged (prompt: " + emoji30 +
                       "... chosen: ok... rejected: 012345678901234567890123456789...)\n");
}

TEST_F(TrainingLog, PairWaitsForAnotherHolderOfTheFileLock) {
  ASSERT_TRUE(training_log_interaction(training(), "q", "a", "local").has_value());
  const fs::path prefs = data() / "preferences.jsonl";
  int fd = ::open(prefs.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  CaptureStdout();
  core::Status written = core::fail("not run");
  std::thread writer([&] { written = log_dpo_preference(training(), "a", "b"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(preferences(), "") << "written while another holder had the lock";
  ::flock(fd, LOCK_UN);
  ::close(fd);
  writer.join();
  GetCapturedStdout();
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(count_lines(preferences()), 1u);
}

TEST_F(TrainingLog, PairWithoutHomeIsNoHomeDir) {
  init_memory();
  ASSERT_TRUE(training_log_interaction(training(), "q", "a", "local").has_value());
  EXPECT_EQ(log_dpo_preference(TrainingData(fs::path(), fs::path()), "a", "b").error(), "No home dir");
}

}  // namespace
}  // namespace quor::stores
