// Everything the program keeps under ~/.quor is the user's alone, whatever the umask: files 0600,
// folders 0700, and a data folder left open by an earlier run is closed at start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "headless_child.hpp"
#include "testkit.hpp"

namespace quor {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFiles, EveryStoreFileIsOwnerOnlyAndTheFolderIsClosed) {
  testkit::TempHome home;
  const fs::path quor = home.path() / ".quor";
  fs::create_directories(quor);
  fs::permissions(quor, fs::perms::all, fs::perm_options::replace);  // 0777, as an old run left it

  // The program gets the widest umask; each call is answered before the next goes.
  const mode_t old_mask = ::umask(0);
  testkit::HeadlessChild app;
  ::umask(old_mask);
  ASSERT_TRUE(app.started());
  struct Call {
    const char* cmd;
    json args;
  } calls[] = {
      {"memory_save", {{"category", "c"}, {"content", "my memory"}}},
      {"conversations_save",
       {{"id", "c1"}, {"title", "t"}, {"messages", R"([{"role":"user","content":"hi"}])"},
        {"createdAt", "2026-01-01T00:00:00Z"}}},
      {"autonomous_queue_task", {{"goal", "a goal"}}},
      {"background_add_task",
       {{"task",
         {{"id", "t1"},
          {"name", "n"},
          {"description", "d"},
          {"schedule", {{"type", "interval"}, {"minutes", 600}}},
          {"actions", json::array()},
          {"enabled", false}}}}},
      {"background_get_briefing", json::object()},
      {"append_daily_memory", {{"entry", "a note"}}},
      {"training_log_interaction", {{"userMessage", "question"}, {"assistantResponse", "answer"}, {"modelSource", "local"}}},
      {"memory_log_correction", {{"original", "answer"}, {"corrected", "better"}}},
      {"imessage_whitelist_set", {{"contacts", {"mom@icloud.com"}}}},
  };
  for (const auto& c : calls) {
    auto answer = app.call(c.cmd, c.args, std::chrono::seconds(60));
    ASSERT_TRUE(answer) << c.cmd << ": no answer";
    EXPECT_TRUE(answer->contains("ok")) << c.cmd << ": " << answer->dump();
  }
  ASSERT_EQ(app.finish(std::chrono::seconds(60)), 0);

  std::vector<std::string> seen;
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<unsigned>(st.st_mode & 07777);
  };
  EXPECT_EQ(mode_of(quor), 0700u);
  for (const auto& entry : fs::recursive_directory_iterator(quor)) {
    const std::string name = fs::relative(entry.path(), quor).string();
    seen.push_back(name);
    if (entry.is_directory()) EXPECT_EQ(mode_of(entry.path()), 0700u) << name;
    else EXPECT_EQ(mode_of(entry.path()), 0600u) << name;
  }
  // The files of every kind of writer were there to be checked.
  for (const char* expected : {"memory.db", "conversations.db", "autonomous.db", "background_tasks.json",
                               "background_results.json", "training_data/interactions.jsonl",
                               "training_data/preferences.jsonl", "imessage_config.json"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected;
  }
  bool note = false;
  for (const auto& name : seen) note = note || (name.starts_with("workspace/memory/") && name.ends_with(".md"));
  EXPECT_TRUE(note) << "no day note was written";
}

}  // namespace
}  // namespace quor
