#include <gtest/gtest.h>


#include "background/commands.hpp"
#include "background/runner.hpp"
#include "core/home.hpp"
#include "core/state_registry.hpp"
#include "support.hpp"
#include "testkit.hpp"
#include "text_pattern.hpp"

namespace quor::background {
namespace {

namespace fs = std::filesystem;

// Calls command rows the way the dispatcher does: every parameter checked, then the body.
class BackgroundCommands : public ::testing::Test {
 protected:
  BackgroundCommands() : rows_(background_commands()) {
    RunnerOptions options;
    options.home = home_.path();
    options.data_dir = core::data_dir_in(home_.path());
    runner_ = std::make_shared<TaskRunner>(options);
    states_.add(runner_);
  }
  const core::CommandRow& row(const std::string& name) const {
    for (const auto& r : rows_)
      if (r.name == name) return r;
    throw std::runtime_error("no row " + name);
  }
  core::CommandResult call(const std::string& name, const json& args = json::object()) {
    return testkit::call_row(row(name), args, states_);
  }
  json page_task(const std::string& name, bool enabled = true) {
    return json{{"id", ""},
                {"name", name},
                {"description", "d"},
                {"schedule", {{"type", "interval"}, {"minutes", 30}}},
                {"actions", json::array({json{{"type", "custom"}, {"tool", "notify"}, {"args", json::object()}}})},
                {"enabled", enabled}};
  }

  testkit::TempHome home_;
  std::vector<core::CommandRow> rows_;
  core::StateRegistry states_;
  std::shared_ptr<TaskRunner> runner_;
};

TEST_F(BackgroundCommands, RowsTakeTheRunnerFirstAndTheTableParameters) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"background_list_tasks", {}},          {"background_add_task", {"task"}},
      {"background_remove_task", {"id"}},     {"background_toggle_task", {"id", "enabled"}},
      {"background_run_task", {"id"}},        {"background_get_briefing", {}},
      {"background_peek_briefing", {}},
  };
  ASSERT_EQ(rows_.size(), expected.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const auto& r = rows_[i];
    EXPECT_EQ(r.name, expected[i].first);
    EXPECT_EQ(r.mode, core::Mode::Async);
    ASSERT_FALSE(r.params.empty());
    EXPECT_EQ(r.params[0].type, core::ParamType::State);
    EXPECT_EQ(r.params[0].type_name, "TaskRunner");
    std::vector<std::string> keys;
    for (std::size_t p = 1; p < r.params.size(); ++p) keys.push_back(r.params[p].key());
    EXPECT_EQ(keys, expected[i].second) << r.name;
  }
  EXPECT_EQ(row("background_add_task").params[1].type, core::ParamType::Record);
  EXPECT_EQ(row("background_add_task").params[1].type_name, "BackgroundTask");
}

TEST_F(BackgroundCommands, AddedPageTaskGetsAnIdAndShowsAtTheEnd) {
  runner_->add_task(testing::make_task("first", TaskSchedule{TaskSchedule::Daily{2, 0}}));
  auto id = call("background_add_task", {{"task", page_task("Mine")}});
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(id->is_string());
  EXPECT_TRUE(testkit::matches_pattern(id->get<std::string>(),
                                       "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-00[0-9a-f]{10}"));
  auto list = call("background_list_tasks");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1]["id"], *id);
  EXPECT_EQ((*list)[1]["last_run"], nullptr);
  EXPECT_EQ((*list)[1]["schedule"], ordered_json::parse(R"({"type":"interval","minutes":30})"));
}

TEST_F(BackgroundCommands, TaskThatBreaksTheRulesIsRefusedWithTheReadersMessage) {
  json task = page_task("x");
  task.erase("schedule");
  auto refused = call("background_add_task", {{"task", task}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid args `task` for command `background_add_task`: missing field `schedule`");
  EXPECT_TRUE(runner_->get_tasks().empty());
  auto not_bool = call("background_toggle_task", {{"id", "x"}, {"enabled", 1}});
  ASSERT_FALSE(not_bool);
  EXPECT_EQ(not_bool.error(),
            "invalid args `enabled` for command `background_toggle_task`: invalid type: integer `1`, expected a boolean");
}

TEST_F(BackgroundCommands, RemoveAndToggleOfUnknownIdsAnswerNull) {
  auto removed = call("background_remove_task", {{"id", "nope"}});
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->is_null());
  auto toggled = call("background_toggle_task", {{"id", "nope"}, {"enabled", false}});
  ASSERT_TRUE(toggled);
  EXPECT_TRUE(toggled->is_null());
  EXPECT_EQ(testkit::read_file(home_.path() / ".quor" / "background_tasks.json"), "[]");
}

TEST_F(BackgroundCommands, RunTaskRunsADisabledTaskAndTheBriefingTakesItOnce) {
  auto id = call("background_add_task", {{"task", page_task("Off", false)}});
  ASSERT_TRUE(id);
  auto result = call("background_run_task", {{"id", *id}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["task_id"], *id);
  EXPECT_EQ((*result)["success"], true);
  EXPECT_EQ((*result)["summary"], "Off: all 1 actions completed successfully");
  EXPECT_EQ((*result)["details"][0]["action"], "custom: notify");
  EXPECT_EQ(runner_->get_tasks()[0].last_result, "success");

  auto not_found = call("background_run_task", {{"id", "x"}});
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error(), "Task not found: x");

  auto peek1 = call("background_peek_briefing");
  auto peek2 = call("background_peek_briefing");
  ASSERT_TRUE(peek1 && peek2);
  EXPECT_EQ(peek1->size(), 1u);
  EXPECT_EQ(*peek1, *peek2);
  auto taken = call("background_get_briefing");
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, *peek1);
  auto after = call("background_peek_briefing");
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
  EXPECT_EQ(testkit::read_file(home_.path() / ".quor" / "background_results.json"), "[]");
}

// A task that could not be saved is never answered as added: a restart would not find it.
TEST_F(BackgroundCommands, AddTaskWithNowhereToSaveAnswersTheReason) {
  fs::remove_all(home_.path() / ".quor");  // made when the runner loaded
  testkit::write_file(home_.path() / ".quor", "a file where the data folder should be");
  auto added = call("background_add_task", {{"task", page_task("Lost")}});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Failed to save tasks: Not a directory (os error 20)");
  auto list = call("background_list_tasks");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST_F(BackgroundCommands, MissingStateIsAnErrorNotACrash) {
  core::StateRegistry empty;
  auto r = testkit::call_row(row("background_list_tasks"), json::object(), empty);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "state not managed for field `TaskRunner` on command `background_list_tasks`");
}

}  // namespace
}  // namespace quor::background
