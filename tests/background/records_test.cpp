#include <gtest/gtest.h>

#include "background/records.hpp"

#include "background/commands.hpp"

namespace quor::background {
namespace {

const char* kPageTask = R"({"id":"","name":"Check site","description":"d",
  "schedule":{"type":"interval","minutes":30},
  "actions":[{"type":"check_url","url":"https://example.org","expect_status":200},
             {"type":"custom","tool":"notify","args":{}}],
  "enabled":true})";

TEST(BackgroundRecords, PageTaskReadsWithoutOptionalKeysAndWritesThemAsNull) {
  auto task = read_task(json::parse(kPageTask));
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(task->id, "");
  EXPECT_FALSE(task->last_run);
  EXPECT_FALSE(task->last_result);
  ASSERT_EQ(task->actions.size(), 2u);
  EXPECT_EQ(std::get<TaskAction::CheckUrl>(task->actions[0].value).expect_status, 200);
  EXPECT_EQ(to_json(*task).dump(),
            R"({"id":"","name":"Check site","description":"d","schedule":{"type":"interval","minutes":30},)"
            R"("actions":[{"type":"check_url","url":"https://example.org","expect_status":200},)"
            R"({"type":"custom","tool":"notify","args":{}}],"enabled":true,"last_run":null,"last_result":null})");
}

TEST(BackgroundRecords, FileFormIsPrettyWithDeclaredKeyOrder) {
  BackgroundTask t;
  t.id = "x";
  t.name = "n";
  t.description = "é";
  t.schedule.value = TaskSchedule::Daily{2, 0};
  t.enabled = true;
  t.last_run = "2026-01-01T00:00:00+00:00";
  EXPECT_EQ(to_file_text(std::vector<BackgroundTask>{t}),
            "[\n  {\n    \"id\": \"x\",\n    \"name\": \"n\",\n    \"description\": \"é\",\n    \"schedule\": {\n"
            "      \"type\": \"daily\",\n      \"hour\": 2,\n      \"minute\": 0\n    },\n    \"actions\": [],\n"
            "    \"enabled\": true,\n    \"last_run\": \"2026-01-01T00:00:00+00:00\",\n    \"last_result\": null\n  }\n]");
  EXPECT_EQ(to_file_text(std::vector<BackgroundTask>{}), "[]");
  EXPECT_EQ(to_file_text(std::vector<TaskResult>{}), "[]");
}

TEST(BackgroundRecords, EveryVariantRoundTripsThroughItsFileForm) {
  BackgroundTask t;
  t.id = "id";
  t.name = "n";
  t.schedule.value = TaskSchedule::Once{"2025-01-01T10:00:00+02:00"};
  t.actions = {TaskAction{TaskAction::RunCommand{"echo hi"}}, TaskAction{TaskAction::ReadFile{"~/a"}},
               TaskAction{TaskAction::CheckUrl{"http://x", 503}}, TaskAction{TaskAction::GitStatus{"~/r"}},
               TaskAction{TaskAction::AskAi{"p"}}, TaskAction{TaskAction::Custom{"tool", json::parse(R"([1,{"b":0.3,"a":null}])")}}};
  t.last_result = "failed";
  TaskResult r{"id", "n", "2026-01-01T00:00:00.5+00:00", false, "s", {{"run_command: x", "out", false}}};
  auto tasks = read_task_list(to_file_text(std::vector<BackgroundTask>{t, t}));
  ASSERT_TRUE(tasks) << tasks.error();
  EXPECT_EQ(*tasks, (std::vector<BackgroundTask>{t, t}));
  auto results = read_result_list(to_file_text(std::vector<TaskResult>{r}));
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(*results, std::vector<TaskResult>{r});
  EXPECT_NE(to_file_text(std::vector<BackgroundTask>{t}).find("\"args\": [\n          1,\n          {\n            \"a\": null,\n            \"b\": 0.3"),
            std::string::npos);
}

TEST(BackgroundRecords, UnknownKeysAreIgnoredAtEveryLevelAndDropped) {
  auto task = read_task(json::parse(R"({"id":"a","name":"n","description":"d","color":"red",
      "schedule":{"type":"daily","hour":2,"minute":0,"tz":"x"},
      "actions":[{"type":"run_command","command":"ls","shell":"zsh"}],"enabled":false,"last_run":null})"));
  ASSERT_TRUE(task) << task.error();
  std::string written = to_json(*task).dump();
  EXPECT_EQ(written.find("color"), std::string::npos);
  EXPECT_EQ(written.find("tz"), std::string::npos);
  EXPECT_EQ(written.find("zsh"), std::string::npos);
  EXPECT_NE(written.find(R"("last_run":null)"), std::string::npos);
}

struct BadCase {
  const char* what;
  std::string schedule;
  std::string actions;
  std::string extra;
  std::string cause;
};

std::string task_text(const BadCase& c) {
  return R"({"id":"a","name":"n","description":"d","schedule":)" + c.schedule + R"(,"actions":)" + c.actions +
         R"(,"enabled":true)" + c.extra + "}";
}

TEST(BackgroundRecords, StrictReadingNamesTheCause) {
  const std::string daily = R"({"type":"daily","hour":2,"minute":0})";
  const std::vector<BadCase> cases = {
      {"schedule without type", R"({"minutes":5})", "[]", "", "missing field `type`"},
      {"weekly", R"({"type":"weekly"})", "[]", "", "unknown variant `weekly`, expected one of `interval`, `daily`, `once`"},
      {"unknown action", daily, R"([{"type":"sing"}])", "",
       "unknown variant `sing`, expected one of `run_command`, `read_file`, `check_url`, `git_status`, `ask_ai`, `custom`"},
      {"check_url without status", daily, R"([{"type":"check_url","url":"http://x"}])", "", "missing field `expect_status`"},
      {"custom without args", daily, R"([{"type":"custom","tool":"t"}])", "", "missing field `args`"},
      {"hour 300", R"({"type":"daily","hour":300,"minute":0})", "[]", "", "invalid value: integer `300`, expected u8"},
      {"hour 256", R"({"type":"daily","hour":256,"minute":0})", "[]", "", "invalid value: integer `256`, expected u8"},
      {"status 70000", daily, R"([{"type":"check_url","url":"u","expect_status":70000}])", "",
       "invalid value: integer `70000`, expected u16"},
      {"negative minutes", R"({"type":"interval","minutes":-1})", "[]", "", "invalid value: integer `-1`, expected u64"},
      {"fractional minutes", R"({"type":"interval","minutes":1.5})", "[]", "", "invalid type: floating point `1.5`, expected u64"},
      {"actions not a list", daily, "{}", "", "invalid type: map, expected a sequence"},
      {"command not text", daily, R"([{"type":"run_command","command":5}])", "", "invalid type: integer `5`, expected a string"},
      {"last_run a number", daily, "[]", R"(,"last_run":1)", "invalid type: integer `1`, expected a string"},
      {"schedule a string", R"("daily")", "[]", "", "invalid type: string \"daily\", expected internally tagged enum TaskSchedule"},
  };
  for (const auto& c : cases) {
    auto task = read_task(json::parse(task_text(c)));
    ASSERT_FALSE(task) << c.what;
    EXPECT_EQ(task.error(), c.cause) << c.what;
  }
  auto no_schedule = read_task(json::parse(R"({"id":"a","name":"n","description":"d","actions":[],"enabled":true})"));
  ASSERT_FALSE(no_schedule);
  EXPECT_EQ(no_schedule.error(), "missing field `schedule`");
  auto enabled_text = read_task(json::parse(R"({"id":"a","name":"n","description":"d","schedule":{"type":"interval","minutes":1},"actions":[],"enabled":"yes"})"));
  ASSERT_FALSE(enabled_text);
  EXPECT_EQ(enabled_text.error(), "invalid type: string \"yes\", expected a boolean");
}

TEST(BackgroundRecords, HourTwentyFiveFitsAndCustomNullArgsAreKept) {
  auto task = read_task(json::parse(R"({"id":"a","name":"n","description":"d",
      "schedule":{"type":"daily","hour":25,"minute":0},
      "actions":[{"type":"custom","tool":"t","args":null}],"enabled":true})"));
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(std::get<TaskSchedule::Daily>(task->schedule.value).hour, 25);
  EXPECT_TRUE(std::get<TaskAction::Custom>(task->actions[0].value).args.is_null());
  EXPECT_NE(to_json(*task).dump().find(R"("args":null)"), std::string::npos);
}

TEST(BackgroundRecords, FileListsFailWholeOnDuplicatesSyntaxOrOneBadRecord) {
  const std::string good = R"({"id":"a","name":"n","description":"d","schedule":{"type":"interval","minutes":1},"actions":[],"enabled":true})";
  ASSERT_TRUE(read_task_list("[" + good + "," + good + "]"));
  auto dup = read_task_list(R"([{"id":"a","id":"b","name":"n","description":"d","schedule":{"type":"interval","minutes":1},"actions":[],"enabled":true}])");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `id`");
  auto dup_deep = read_task_list("[" + good + R"(,{"id":"a","name":"n","description":"d","schedule":{"type":"interval","minutes":1,"minutes":2},"actions":[],"enabled":true}])");
  ASSERT_FALSE(dup_deep);
  EXPECT_EQ(dup_deep.error(), "duplicate field `minutes`");
  // A repeated key that no record knows is ignored, as unknown keys are.
  EXPECT_TRUE(read_task_list(R"([{"x":1,"x":2,"id":"a","name":"n","description":"d","schedule":{"type":"interval","minutes":1},"actions":[],"enabled":true}])"));
  EXPECT_FALSE(read_task_list("[" + good + ", {\"id\": 1}]"));
  EXPECT_FALSE(read_task_list("not json"));
  EXPECT_FALSE(read_task_list("{}"));
  EXPECT_FALSE(read_task_list("[\"\xff\"]"));
  EXPECT_TRUE(read_task_list(" [ ]\n"));
  // A file nested past the bound is refused before it is parsed or walked.
  auto deep = read_task_list("[" + std::string(20000, '[') + std::string(20000, ']') + "]");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "JSON nested deeper than 256 levels");
}

TEST(BackgroundRecords, TaskParameterIsReadByTheRecordReader) {
  core::Param task;
  for (const auto& row : background_commands())
    if (row.name == "background_add_task") task = row.params.at(1);
  ASSERT_EQ(task.type, core::ParamType::Record);
  auto read = core::check_value(task, json::parse(kPageTask));
  ASSERT_TRUE(read);
  EXPECT_EQ(std::any_cast<BackgroundTask>(*read).name, read_task(json::parse(kPageTask))->name);
  auto bad = core::check_value(task, json::parse(R"({"id":""})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "missing field `name`");
  auto not_object = core::check_value(task, json(5));
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error(), "invalid type: integer `5`, expected struct BackgroundTask");
}

}  // namespace
}  // namespace quor::background
