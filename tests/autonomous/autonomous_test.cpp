#include "autonomous/autonomous.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "autonomous/commands.hpp"
#include "core/home.hpp"
#include "core/state_registry.hpp"
#include "support/testkit.hpp"
#include "support/text_pattern.hpp"

namespace quor::autonomous {
namespace {

namespace fs = std::filesystem;

class AutonomousQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.path() / ".quor");
    auto init = autonomous_init(*queue_);
    ASSERT_TRUE(init.has_value()) << init.error();
    for (auto& row : autonomous_commands()) rows_.emplace(row.name, std::move(row));
    registry_.add(queue_);
  }

  fs::path db_path() const { return home_.path() / ".quor" / "autonomous.db"; }

  core::CommandResult call(const std::string& name, const json& args = json::object()) {
    return testkit::call_row(rows_, name, args, registry_);
  }

  ordered_json ok(const std::string& name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? *r : ordered_json();
  }

  std::string queue(const std::string& goal, json extra = json::object()) {
    extra["goal"] = goal;
    return ok("autonomous_queue_task", extra).get<std::string>();
  }

  // A connection of the test's own, to seed and inspect.
  void sql(const std::string& statement) {
    auto db = core::Database::open(db_path().string());
    ASSERT_TRUE(db.has_value());
    auto r = db->exec(statement);
    ASSERT_TRUE(r.has_value()) << r.error().message << " in " << statement;
  }
  std::string scalar(const std::string& query) {
    auto db = core::Database::open(db_path().string());
    auto st = db->prepare(query);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
    auto row = st->step();
    EXPECT_TRUE(row.has_value() && *row) << query;
    return st->column_is_null(0) ? "NULL" : st->column_text(0);
  }

  json task(const std::string& id) {
    for (const char* list : {"autonomous_get_queue", "autonomous_get_history"}) {
      json args = json::object();
      if (std::string(list) == "autonomous_get_history") args["limit"] = -1;
      for (const auto& t : ok(list, args))
        if (t["id"] == id) return t;
    }
    return nullptr;
  }

  std::vector<std::string> ids(const json& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t["id"]);
    return out;
  }

  testkit::TempDir home_;
  std::shared_ptr<TaskQueue> queue_ = std::make_shared<TaskQueue>(core::data_dir_in(home_.path()));
  std::map<std::string, core::CommandRow> rows_;
  core::StateRegistry registry_;
};

TEST_F(AutonomousQueue, RowsDeclareTheirKeysInOrder) {
  struct P {
    std::string key;
    core::ParamType type;
    bool optional;
  };
  using T = core::ParamType;
  const std::map<std::string, std::vector<P>> expected = {
      {"autonomous_queue_task",
       {{"goal", T::Text, false},
        {"maxSteps", T::I64, true},
        {"budgetMs", T::I64, true},
        {"sessionId", T::Text, true},
        {"context", T::Text, true},
        {"priority", T::I64, true}}},
      {"autonomous_get_queue", {}},
      {"autonomous_checkpoint",
       {{"taskId", T::Text, false}, {"step", T::I64, false}, {"messages", T::Text, false}, {"toolSummary", T::Text, true}}},
      {"autonomous_mark_done", {{"taskId", T::Text, false}, {"result", T::Text, false}}},
      {"autonomous_mark_failed", {{"taskId", T::Text, false}, {"reason", T::Text, false}}},
      {"autonomous_cancel_task", {{"taskId", T::Text, false}}},
      {"autonomous_resume_task", {{"taskId", T::Text, false}}},
      {"autonomous_get_history", {{"limit", T::I64, true}}},
  };
  ASSERT_EQ(rows_.size(), expected.size());
  for (const auto& [name, params] : expected) {
    const auto& row = rows_.at(name);
    EXPECT_EQ(row.mode, core::Mode::Sync) << name;
    // The queue a row works on is injected, not read from the arguments.
    std::vector<core::Param> args;
    for (const auto& p : row.params)
      if (!p.injected()) args.push_back(p);
    ASSERT_EQ(args.size(), params.size()) << name;
    for (std::size_t i = 0; i < params.size(); ++i) {
      EXPECT_EQ(args[i].key(), params[i].key) << name;
      EXPECT_EQ(args[i].type, params[i].type) << name << " " << params[i].key;
      EXPECT_EQ(args[i].optional, params[i].optional) << name << " " << params[i].key;
    }
  }
}

TEST_F(AutonomousQueue, InitMakesTablesIndexesWalAndCascadingForeignKey) {
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                   "AND name LIKE 'idx_%' ORDER BY name)"),
            "idx_checkpoints_task,idx_tasks_status");
  EXPECT_EQ(scalar("SELECT group_concat(name, ',') FROM pragma_table_info('quor_autonomous_tasks')"),
            "id,goal,status,priority,context,result,step_count,max_steps,budget_ms,created_at,started_at,finished_at,"
            "session_id");
  EXPECT_EQ(scalar("SELECT group_concat(name, ',') FROM pragma_table_info('quor_task_checkpoints')"),
            "id,task_id,step,messages,tool_summary,saved_at");
  EXPECT_EQ(scalar("SELECT \"table\" || ':' || \"to\" || ':' || on_delete FROM "
                   "pragma_foreign_key_list('quor_task_checkpoints')"),
            "quor_autonomous_tasks:id:CASCADE");
  // Again at the set-up hook: nothing changes.
  const std::string id = queue("keep me");
  ASSERT_TRUE(autonomous_init(*queue_).has_value());
  EXPECT_EQ(task(id)["goal"], "keep me");
}

TEST_F(AutonomousQueue, OpenerErrors) {
  fs::remove(db_path());
  fs::create_directory(db_path());  // a folder where the file should be
  auto init = autonomous_init(*queue_);
  ASSERT_FALSE(init.has_value());
  EXPECT_EQ(init.error(), "Autonomous DB error: unable to open database file");
  auto queued = call("autonomous_queue_task", {{"goal", "x"}});
  ASSERT_FALSE(queued.has_value());
  EXPECT_EQ(queued.error(), init.error());

  auto no_home = std::make_shared<TaskQueue>(fs::path());
  EXPECT_EQ(autonomous_init(*no_home).error(), "Cannot determine home directory");
  core::StateRegistry without_home;
  without_home.add(no_home);
  EXPECT_EQ(testkit::call_row(rows_, "autonomous_get_queue", json::object(), without_home).error(),
            "Cannot determine home directory");
}

TEST_F(AutonomousQueue, QueuedTaskTakesTheDefaults) {
  const std::string id = queue("tidy the desktop");
  EXPECT_TRUE(testkit::matches_pattern(id, "[0-9a-f]{16}")) << id;
  json waiting = ok("autonomous_get_queue");
  ASSERT_EQ(waiting.size(), 1u);
  const json& t = waiting[0];
  EXPECT_EQ(t["id"], id);
  EXPECT_EQ(t["goal"], "tidy the desktop");
  EXPECT_EQ(t["status"], "queued");
  EXPECT_EQ(t["max_steps"], 50);
  EXPECT_EQ(t["priority"], 5);
  EXPECT_EQ(t["step_count"], 0);
  EXPECT_EQ(t["created_at"].get<std::int64_t>() % 1000, 0);
  EXPECT_GT(t["created_at"].get<std::int64_t>(), 1700000000000);
  for (const char* key : {"started_at", "finished_at", "budget_ms", "context", "result", "session_id"})
    EXPECT_TRUE(t[key].is_null()) << key;
  EXPECT_EQ(t.size(), 13u);

  const std::string full = queue("write", {{"maxSteps", 7}, {"budgetMs", 60000}, {"sessionId", "s1"},
                                           {"context", "ctx"}, {"priority", 2}});
  json f = task(full);
  EXPECT_EQ(f["max_steps"], 7);
  EXPECT_EQ(f["budget_ms"], 60000);
  EXPECT_EQ(f["session_id"], "s1");
  EXPECT_EQ(f["context"], "ctx");
  EXPECT_EQ(f["priority"], 2);
  // null is absent, so the defaults hold.
  json n = task(queue("nulls", {{"maxSteps", nullptr}, {"priority", nullptr}}));
  EXPECT_EQ(n["max_steps"], 50);
  EXPECT_EQ(n["priority"], 5);
}

TEST_F(AutonomousQueue, RecordKeepsItsThirteenKeysInFieldOrder) {
  AutonomousTask t;
  t.id = "00112233445566aa";
  t.goal = "g";
  t.status = "queued";
  t.created_at = 1000;
  t.budget_ms = 5;
  EXPECT_EQ(to_json(t).dump(),
            R"({"id":"00112233445566aa","goal":"g","status":"queued","priority":5,"context":null,"result":null,)"
            R"("step_count":0,"max_steps":50,"budget_ms":5,"created_at":1000,"started_at":null,"finished_at":null,)"
            R"("session_id":null})");
}

TEST_F(AutonomousQueue, QueueOrdersByPriorityThenQueuingTime) {
  const std::string a = queue("a");
  const std::string b = queue("b", {{"priority", 1}});
  const std::string c = queue("c");
  const std::string d = queue("d", {{"priority", 9}});
  sql("UPDATE quor_autonomous_tasks SET created_at = 3000 WHERE id = '" + a + "';"
      "UPDATE quor_autonomous_tasks SET created_at = 2000 WHERE id = '" + c + "';");
  EXPECT_EQ(ids(ok("autonomous_get_queue")), (std::vector<std::string>{b, c, a, d}));

  // Paused counts as waiting; finished tasks leave the queue.
  sql("UPDATE quor_autonomous_tasks SET status = 'paused' WHERE id = '" + d + "'");
  ok("autonomous_mark_done", {{"taskId", b}, {"result", "ok"}});
  ok("autonomous_mark_failed", {{"taskId", c}, {"reason", "no"}});
  EXPECT_EQ(ids(ok("autonomous_get_queue")), (std::vector<std::string>{a, d}));
}

TEST_F(AutonomousQueue, CheckpointForUnknownTaskIsRefusedByTheForeignKey) {
  auto r = call("autonomous_checkpoint", {{"taskId", "ffffffffffffffff"}, {"step", 1}, {"messages", "[]"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Checkpoint error: FOREIGN KEY constraint failed");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM quor_task_checkpoints"), "0");
}

TEST_F(AutonomousQueue, TwelveCheckpointsKeepTheNewestTen) {
  const std::string id = queue("long job");
  for (int step = 5; step <= 60; step += 5) {
    json r = ok("autonomous_checkpoint", {{"taskId", id},
                                          {"step", step},
                                          {"messages", "[\"at " + std::to_string(step) + "\"]"},
                                          {"toolSummary", step == 60 ? json("last") : json(nullptr)}});
    EXPECT_TRUE(r.is_null());
    if (step == 5) sql("UPDATE quor_autonomous_tasks SET started_at = 1000 WHERE id = '" + id + "'");
  }
  EXPECT_EQ(scalar("SELECT group_concat(step, ',') FROM (SELECT step FROM quor_task_checkpoints WHERE task_id = '" +
                   id + "' ORDER BY step)"),
            "15,20,25,30,35,40,45,50,55,60");
  EXPECT_EQ(scalar("SELECT tool_summary FROM quor_task_checkpoints WHERE step = 60"), "last");
  // The kept ten are the highest steps, not the latest calls: a late low step goes at once.
  ok("autonomous_checkpoint", {{"taskId", id}, {"step", 1}, {"messages", "late"}});
  EXPECT_EQ(scalar("SELECT group_concat(step, ',') FROM (SELECT step FROM quor_task_checkpoints WHERE task_id = '" +
                   id + "' ORDER BY step)"),
            "15,20,25,30,35,40,45,50,55,60");
  ok("autonomous_checkpoint", {{"taskId", id}, {"step", 60}, {"messages", "[\"at 60\"]"}});
  json t = task(id);
  EXPECT_EQ(t["status"], "running");
  EXPECT_EQ(t["step_count"], 60);
  EXPECT_EQ(t["started_at"], 1000) << "the first checkpoint's start stays";

  // The newest checkpoint is the highest step, not the latest call; the task row is not touched.
  sql("INSERT INTO quor_task_checkpoints (task_id, step, messages) VALUES ('" + id + "', 3, 'early')");
  EXPECT_EQ(ok("autonomous_resume_task", {{"taskId", id}}), json("[\"at 60\"]"));
  EXPECT_EQ(task(id), t);
}

TEST_F(AutonomousQueue, ResumeWithoutCheckpointIsNull) {
  const std::string id = queue("fresh");
  EXPECT_TRUE(ok("autonomous_resume_task", {{"taskId", id}}).is_null());
  EXPECT_TRUE(ok("autonomous_resume_task", {{"taskId", "nope"}}).is_null());
}

TEST_F(AutonomousQueue, FirstCheckpointSetsTheStartTime) {
  const std::string id = queue("x");
  ok("autonomous_checkpoint", {{"taskId", id}, {"step", 0}, {"messages", "[]"}});
  json t = task(id);
  ASSERT_TRUE(t["started_at"].is_number_integer());
  EXPECT_EQ(t["started_at"].get<std::int64_t>() % 1000, 0);
}

TEST_F(AutonomousQueue, CancelOnlyTouchesWaitingTasks) {
  const std::string running = queue("running");
  ok("autonomous_checkpoint", {{"taskId", running}, {"step", 1}, {"messages", "[]"}});
  const json before = task(running);
  EXPECT_TRUE(ok("autonomous_cancel_task", {{"taskId", running}}).is_null());
  EXPECT_EQ(task(running), before);

  const std::string queued = queue("queued");
  const std::string paused = queue("paused");
  sql("UPDATE quor_autonomous_tasks SET status = 'paused' WHERE id = '" + paused + "'");
  for (const auto& id : {queued, paused}) {
    EXPECT_TRUE(ok("autonomous_cancel_task", {{"taskId", id}}).is_null());
    json t = task(id);
    EXPECT_EQ(t["status"], "failed");
    EXPECT_EQ(t["result"], "Cancelled by user");
    EXPECT_TRUE(t["finished_at"].is_number_integer());
  }
  EXPECT_TRUE(ok("autonomous_cancel_task", {{"taskId", "unknown"}}).is_null());
}

TEST_F(AutonomousQueue, CheckpointRevivesAFinishedTask) {
  const std::string id = queue("again");
  ok("autonomous_mark_done", {{"taskId", id}, {"result", "first pass"}});
  EXPECT_EQ(ids(ok("autonomous_get_history")), (std::vector<std::string>{id}));
  ok("autonomous_checkpoint", {{"taskId", id}, {"step", 5}, {"messages", "[]"}});
  EXPECT_TRUE(ok("autonomous_get_history").empty());
  json t = ok("autonomous_get_queue")[0];
  EXPECT_EQ(t["id"], id);
  EXPECT_EQ(t["status"], "running");
  EXPECT_EQ(t["result"], "first pass");
  EXPECT_TRUE(t["finished_at"].is_number_integer());
}

TEST_F(AutonomousQueue, HistoryNewestFinishedFirstWithLimit) {
  std::vector<std::string> done;
  for (int i = 0; i < 23; ++i) {
    const std::string id = queue("t" + std::to_string(i));
    if (i % 2)
      ok("autonomous_mark_failed", {{"taskId", id}, {"reason", "r"}});
    else
      ok("autonomous_mark_done", {{"taskId", id}, {"result", "r"}});
    sql("UPDATE quor_autonomous_tasks SET finished_at = " + std::to_string(1000 * (i + 1)) + " WHERE id = '" + id +
        "'");
    done.insert(done.begin(), id);
  }
  queue("still queued");
  EXPECT_EQ(ok("autonomous_get_history", {{"limit", 0}}), json::array());
  EXPECT_EQ(ids(ok("autonomous_get_history")), std::vector<std::string>(done.begin(), done.begin() + 20));
  EXPECT_EQ(ids(ok("autonomous_get_history", {{"limit", nullptr}})).size(), 20u);
  EXPECT_EQ(ids(ok("autonomous_get_history", {{"limit", 2}})), std::vector<std::string>(done.begin(), done.begin() + 2));
  EXPECT_EQ(ids(ok("autonomous_get_history", {{"limit", -1}})), done);
  json first = ok("autonomous_get_history", {{"limit", 1}})[0];
  EXPECT_EQ(first["status"], "done");
  EXPECT_EQ(first["result"], "r");
}

TEST_F(AutonomousQueue, UpdatesForUnknownTasksSucceedWithoutEffect) {
  const std::string id = queue("mine");
  EXPECT_TRUE(ok("autonomous_mark_done", {{"taskId", "unknown"}, {"result", "x"}}).is_null());
  EXPECT_TRUE(ok("autonomous_mark_failed", {{"taskId", "unknown"}, {"reason", "x"}}).is_null());
  EXPECT_EQ(task(id)["status"], "queued");
}

TEST_F(AutonomousQueue, UnreadableRowFailsTheWholeList) {
  queue("fine");
  sql("INSERT INTO quor_autonomous_tasks (id, goal, created_at) VALUES ('bad', 'broken', NULL)");
  auto r = call("autonomous_get_queue");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Collect error: Invalid column type Null at index: 9, name: created_at");

  sql("UPDATE quor_autonomous_tasks SET created_at = 1000, goal = CAST(x'ff' AS TEXT) WHERE id = 'bad'");
  r = call("autonomous_get_queue");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Collect error: ")) << r.error();
}

TEST_F(AutonomousQueue, MissingTablesAreQueryErrors) {
  sql("DROP TABLE quor_task_checkpoints; DROP TABLE quor_autonomous_tasks;");
  EXPECT_EQ(call("autonomous_get_queue").error(), "Query error: no such table: quor_autonomous_tasks");
  EXPECT_EQ(call("autonomous_get_history").error(), "Query error: no such table: quor_autonomous_tasks");
  EXPECT_EQ(call("autonomous_queue_task", {{"goal", "x"}}).error(),
            "Insert error: no such table: quor_autonomous_tasks");
  EXPECT_EQ(call("autonomous_checkpoint", {{"taskId", "a"}, {"step", 1}, {"messages", "[]"}}).error(),
            "Update error: no such table: quor_autonomous_tasks");
  EXPECT_EQ(call("autonomous_cancel_task", {{"taskId", "a"}}).error(),
            "Cancel error: no such table: quor_autonomous_tasks");
  EXPECT_EQ(call("autonomous_resume_task", {{"taskId", "a"}}).error(),
            "Resume error: no such table: quor_task_checkpoints");
}

}  // namespace
}  // namespace quor::autonomous
