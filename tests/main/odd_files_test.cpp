// Files the program reads or writes that are not regular files: a FIFO (or a device) in their place
// must be refused at once, never waited on, at start-up and in every command that touches them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "headless_child.hpp"
#include "testkit.hpp"

namespace quor {
namespace {

namespace fs = std::filesystem;

std::string local_day() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

void make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

TEST(OddFiles, FifosInPlaceOfDataFilesAreRefusedWithoutWaiting) {
  testkit::TempHome home;
  const fs::path quor = home.path() / ".quor";
  for (const char* name : {"background_tasks.json", "background_results.json", "memory.json",
                           "ollama_version_warning.txt", "training_data/interactions.jsonl"})
    make_fifo(quor / name);
  make_fifo(quor / "workspace" / "memory" / (local_day() + ".md"));
  make_fifo(home.path() / "pipe");

  testkit::HeadlessChild child;
  ASSERT_TRUE(child.started());
  struct Case {
    const char* cmd;
    json args;
    json answer;  // the whole answer line but its id; a null "ok" when any value will do
  } cases[] = {
      // Start-up has read the task and result lists by the time any command is served.
      {"background_list_tasks", json::object(), {{"ok", nullptr}}},
      {"background_peek_briefing", json::object(), {{"ok", json::array()}}},
      {"memory_init", json::object(), {{"ok", "Memory database initialized"}}},
      {"read_daily_memory", json::object(), {{"ok", ""}}},
      {"append_daily_memory", {{"entry", "x"}}, {{"error", "Cannot open daily memory: not a regular file"}}},
      {"training_log_interaction", {{"userMessage", "u"}, {"assistantResponse", "a"}, {"modelSource", "m"}},
       {{"error", "Cannot open log: not a regular file"}}},
      {"check_ollama_warning", json::object(), {{"ok", nullptr}}},
      {"tool_write_file", {{"path", (home.path() / "pipe").string()}, {"content", "x"}},
       {{"error", "Cannot write " + (home.path() / "pipe").string() + ": No such device or address (os error 6)"}}},
      {"tool_read_file", {{"path", "/dev/zero"}}, {{"error", "Cannot read /dev/zero: not a regular file"}}},
  };
  for (const auto& c : cases) {
    auto answer = child.call(c.cmd, c.args, std::chrono::seconds(10));
    ASSERT_TRUE(answer) << c.cmd << " did not answer";
    answer->erase("id");
    if (c.answer == json{{"ok", nullptr}} && c.cmd != std::string("check_ollama_warning")) {
      EXPECT_TRUE(answer->contains("ok")) << c.cmd << ": " << answer->dump();
    } else {
      EXPECT_EQ(*answer, c.answer) << c.cmd;
    }
  }
  // The FIFOs are still FIFOs: nothing replaced them behind the refusals.
  EXPECT_TRUE(fs::is_fifo(quor / "memory.json"));
  EXPECT_TRUE(fs::is_fifo(home.path() / "pipe"));
  EXPECT_EQ(child.finish(), 0);
}

TEST(OddFiles, BackgroundReadOfADeviceIsRefused) {
  testkit::TempHome home;
  testkit::HeadlessChild child;
  ASSERT_TRUE(child.started());
  json task = json::parse(R"({"id":"dev","name":"n","description":"d","schedule":{"type":"interval","minutes":30},
      "actions":[{"type":"read_file","path":"/dev/zero"}],"enabled":true,"last_run":null,"last_result":null})");
  auto added = child.call("background_add_task", {{"task", task}});
  ASSERT_TRUE(added);
  ASSERT_EQ((*added)["ok"], "dev") << added->dump();
  auto ran = child.call("background_run_task", {{"id", "dev"}}, std::chrono::seconds(10));
  ASSERT_TRUE(ran) << "the read of /dev/zero did not end";
  ASSERT_TRUE(ran->contains("ok")) << ran->dump();
  ASSERT_TRUE((*ran)["ok"]["details"].is_array()) << ran->dump();
  const json& action = (*ran)["ok"]["details"].at(0);
  EXPECT_EQ(action["output"], "Read error: not a regular file");
  EXPECT_EQ(action["success"], false);
  EXPECT_EQ(child.finish(), 0);
}

// A task list that cannot be stored is reported at the command, not answered as added.
TEST(OddFiles, TaskSaveIntoADirectoryFailsTheCommand) {
  testkit::TempHome home;
  fs::create_directories(home.path() / ".quor" / "background_tasks.json");
  testkit::HeadlessChild child;
  ASSERT_TRUE(child.started());
  json task = json::parse(R"({"id":"my-task","name":"n","description":"d","schedule":{"type":"interval","minutes":30},
      "actions":[],"enabled":true,"last_run":null,"last_result":null})");
  auto added = child.call("background_add_task", {{"task", task}});
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["error"], "Failed to save tasks: " + (home.path() / ".quor" / "background_tasks.json").string() +
                                 ": Is a directory (os error 21)")
      << added->dump();
  auto listed = child.call("background_list_tasks", json::object());
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["ok"], json::array()) << listed->dump();
  EXPECT_EQ(child.finish(), 0);
}

// A kill during a save leaves "<name>.tmp-<pid>-<n>" behind; the next start clears old ones of
// that naming from ~/.quor and leaves everything else alone.
TEST(StartUp, StaleTemporaryFilesOfOursAreRemoved) {
  testkit::TempHome home;
  const fs::path quor = home.path() / ".quor";
  fs::create_directories(quor);
  const std::time_t old = std::time(nullptr) - 600;
  for (const char* name : {"background_tasks.json.tmp-4242-0", "notes.tmp-mine", "fresh.json.tmp-1-1"}) {
    testkit::write_file(quor / name, "x");
    if (std::string(name) == "fresh.json.tmp-1-1") continue;
    struct timespec times[2] = {{old, 0}, {old, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (quor / name).c_str(), times, 0), 0);
  }
  testkit::HeadlessChild child;
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.finish(), 0);
  EXPECT_FALSE(fs::exists(quor / "background_tasks.json.tmp-4242-0"));
  EXPECT_TRUE(fs::exists(quor / "notes.tmp-mine"));
  EXPECT_TRUE(fs::exists(quor / "fresh.json.tmp-1-1"));
}

}  // namespace
}  // namespace quor
