// Acknowledged writes survive a hard kill. The program is fed writes of every store and killed with
// SIGKILL at random moments; after a restart every write whose answer was read is there, every JSON
// file parses and every database passes its integrity check. The seed is printed on failure;
// QUOR_DURABILITY_SEED replays a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "headless_child.hpp"
#include "testkit.hpp"

namespace quor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Acknowledged {
  std::set<std::pair<std::string, std::string>> memories;  // category, content
  std::set<std::string> conversations;                      // id
  std::set<std::string> goals;
  std::set<std::string> tasks;  // id
  std::set<std::string> notes;  // entry
};

json background_task(const std::string& id) {
  return {{"id", id},          {"name", "n " + id},   {"description", "d"},
          {"schedule", {{"type", "interval"}, {"minutes", 600}}},
          {"actions", json::array()}, {"enabled", false}, {"last_run", nullptr}, {"last_result", nullptr}};
}

// One write of the kind `kind`, named by `n`; answers whether its answer was an "ok".
bool write_one(testkit::HeadlessChild& child, int kind, int n, Acknowledged& acked) {
  const std::string tag = "w" + std::to_string(n);
  std::optional<json> answer;
  switch (kind) {
    case 0:
      answer = child.call("memory_save", {{"category", "durable"}, {"content", tag}});
      if (answer && answer->contains("ok")) acked.memories.insert({"durable", tag});
      break;
    case 1:
      answer = child.call("conversations_save", {{"id", tag},
                                                 {"title", "t " + tag},
                                                 {"messages", R"([{"role":"user","content":")" + tag + "\"}]"},
                                                 {"createdAt", "2026-01-01T00:00:00Z"}});
      if (answer && answer->contains("ok")) acked.conversations.insert(tag);
      break;
    case 2:
      answer = child.call("autonomous_queue_task", {{"goal", "goal " + tag}});
      if (answer && answer->contains("ok")) acked.goals.insert("goal " + tag);
      break;
    case 3:
      answer = child.call("background_add_task", {{"task", background_task(tag)}});
      if (answer && answer->contains("ok")) acked.tasks.insert(tag);
      break;
    default:
      answer = child.call("append_daily_memory", {{"entry", "note " + tag}});
      if (answer && answer->contains("ok")) acked.notes.insert("note " + tag);
      break;
  }
  // A write refused outright is a fault of its own, not a kill: the kill ends a round by silence.
  if (answer) {
    EXPECT_TRUE(answer->contains("ok")) << "kind " << kind << ": " << answer->dump();
  }
  return answer && answer->contains("ok");
}

std::vector<fs::path> files_under(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(it->path());
  }
  return out;
}

std::string integrity(const fs::path& db) {
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string err = conn ? sqlite3_errmsg(conn) : "cannot open";
    sqlite3_close(conn);
    return err;
  }
  std::string result;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      if (!result.empty()) result += "; ";
      result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
  } else {
    result = sqlite3_errmsg(conn);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return result;
}

TEST(Durability, AcknowledgedWritesSurviveSigkill) {
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("QUOR_DURABILITY_SEED")) seed = std::strtoull(s, nullptr, 10);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (QUOR_DURABILITY_SEED replays it)");
  std::mt19937_64 random(seed);

  testkit::TempHome home;
  Acknowledged acked;
  int n = 0;
  const auto test_end = std::chrono::steady_clock::now() + 30s;
  for (int round = 0; round < 8 && std::chrono::steady_clock::now() < test_end; ++round) {
    testkit::HeadlessChild child;
    ASSERT_TRUE(child.started());
    // The first answer shows start-up is over; the kill comes at a random moment of the writes.
    ASSERT_TRUE(child.call("memory_init", json::object(), 20s)) << "round " << round;
    ASSERT_TRUE(child.call("conversations_init", json::object(), 20s)) << "round " << round;
    const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 1500)(random));
    std::atomic<bool> stop{false};
    const pid_t pid = child.pid();
    std::thread killer([&] {
      const auto at = std::chrono::steady_clock::now() + delay;
      while (!stop && std::chrono::steady_clock::now() < at) std::this_thread::sleep_for(1ms);
      ::kill(pid, SIGKILL);  // our own child, not yet reaped: the pid cannot name anyone else
    });
    while (write_one(child, std::uniform_int_distribution<int>(0, 4)(random), n++, acked)) {
    }
    stop = true;
    killer.join();
    child.kill_hard();
  }
  std::printf("durability: %zu memories, %zu conversations, %zu goals, %zu tasks, %zu notes acknowledged of %d sent\n",
              acked.memories.size(), acked.conversations.size(), acked.goals.size(), acked.tasks.size(),
              acked.notes.size(), n);
  ASSERT_GT(acked.memories.size() + acked.conversations.size() + acked.goals.size() + acked.tasks.size() +
                acked.notes.size(),
            0u);

  testkit::HeadlessChild child;
  ASSERT_TRUE(child.started());
  auto memories = child.call("memory_read", {{"category", "durable"}}, 20s);
  ASSERT_TRUE(memories && memories->contains("ok")) << (memories ? memories->dump() : "no answer");
  std::set<std::string> stored;
  if ((*memories)["ok"].contains("durable"))
    for (const auto& c : (*memories)["ok"]["durable"]) stored.insert(c.get<std::string>());
  for (const auto& [category, content] : acked.memories) EXPECT_TRUE(stored.count(content)) << "memory " << content;

  for (const auto& id : acked.conversations) {
    auto got = child.call("conversations_get", {{"id", id}});
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->contains("ok") && (*got)["ok"].is_object()) << "conversation " << id << ": " << got->dump();
  }

  auto queue = child.call("autonomous_get_queue", json::object());
  auto history = child.call("autonomous_get_history", {{"limit", -1}});
  ASSERT_TRUE(queue && history);
  const std::string autonomous = queue->dump() + history->dump();
  for (const auto& goal : acked.goals)
    EXPECT_NE(autonomous.find("\"" + goal + "\""), std::string::npos) << "autonomous task " << goal;

  auto tasks = child.call("background_list_tasks", json::object());
  ASSERT_TRUE(tasks && tasks->contains("ok"));
  std::set<std::string> task_ids;
  for (const auto& t : (*tasks)["ok"]) task_ids.insert(t["id"].get<std::string>());
  for (const auto& id : acked.tasks) EXPECT_TRUE(task_ids.count(id)) << "background task " << id;

  auto notes = child.call("read_daily_memory", json::object());
  ASSERT_TRUE(notes && notes->contains("ok"));
  const std::string note_text = (*notes)["ok"].get<std::string>();
  for (const auto& entry : acked.notes)
    EXPECT_NE(note_text.find("] " + entry + "\n"), std::string::npos) << "day note " << entry;
  EXPECT_EQ(child.finish(), 0);

  for (const auto& file : files_under(home.path() / ".quor")) {
    const std::string name = file.filename().string();
    if (name.find(".tmp-") != std::string::npos) continue;  // a save's leftover, never read
    if (file.extension() == ".json") {
      EXPECT_FALSE(json::parse(testkit::read_file(file), nullptr, false).is_discarded()) << file;
    } else if (file.extension() == ".db") {
      EXPECT_EQ(integrity(file), "ok") << file;
    }
  }
}

}  // namespace
}  // namespace quor
