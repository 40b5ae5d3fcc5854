#pragma once
// The background runner's records and their JSON text form: what the two files under ~/.quor hold
// and what the background commands take and answer.
//
// Writing keeps the declared field order (tagged records write "type" first, variant fields
// inline) and writes an absent optional as null. Reading is strict in the way the page and old
// files expect: unknown keys are ignored at every level, every other rule failure fails the whole
// read with a serde-style cause ("missing field `id`", "unknown variant `weekly`, expected one of
// `interval`, `daily`, `once`", "invalid value: integer `300`, expected u8").
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/command.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/record_form.hpp"

namespace quor::background {

// The variants of the two tagged records, named inside them (TaskSchedule::Daily, ...).
namespace variants {
struct Interval {
  std::uint64_t minutes = 0;
  bool operator==(const Interval&) const = default;
};
struct Daily {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  bool operator==(const Daily&) const = default;
};
struct Once {
  std::string at;
  bool operator==(const Once&) const = default;
};
struct RunCommand {
  std::string command;
  bool operator==(const RunCommand&) const = default;
};
struct ReadFile {
  std::string path;
  bool operator==(const ReadFile&) const = default;
};
struct CheckUrl {
  std::string url;
  std::uint16_t expect_status = 0;
  bool operator==(const CheckUrl&) const = default;
};
struct GitStatus {
  std::string repo_path;
  bool operator==(const GitStatus&) const = default;
};
struct AskAi {
  std::string prompt;
  bool operator==(const AskAi&) const = default;
};
struct Custom {
  std::string tool;
  json args;  // any JSON value, kept as it came
  bool operator==(const Custom&) const = default;
};
}  // namespace variants

struct TaskSchedule {
  using Interval = variants::Interval;
  using Daily = variants::Daily;
  using Once = variants::Once;
  std::variant<Interval, Daily, Once> value;
  bool operator==(const TaskSchedule&) const = default;
};

struct TaskAction {
  using RunCommand = variants::RunCommand;
  using ReadFile = variants::ReadFile;
  using CheckUrl = variants::CheckUrl;
  using GitStatus = variants::GitStatus;
  using AskAi = variants::AskAi;
  using Custom = variants::Custom;
  std::variant<RunCommand, ReadFile, CheckUrl, GitStatus, AskAi, Custom> value;
  bool operator==(const TaskAction&) const = default;
};

struct BackgroundTask {
  std::string id;
  std::string name;
  std::string description;
  TaskSchedule schedule;
  std::vector<TaskAction> actions;
  bool enabled = false;
  std::optional<std::string> last_run;
  std::optional<std::string> last_result;
  bool operator==(const BackgroundTask&) const = default;
};

struct ActionResult {
  std::string action;
  std::string output;
  bool success = false;
  bool operator==(const ActionResult&) const = default;
};

struct TaskResult {
  std::string task_id;
  std::string task_name;
  std::string timestamp;
  bool success = false;
  std::string summary;
  std::vector<ActionResult> details;
  bool operator==(const TaskResult&) const = default;
};

// The JSON forms, key order as the files have always held them.
namespace variants {
QUOR_RECORD_FORM(Interval, core::field("minutes", &R::minutes))
QUOR_RECORD_FORM(Daily, core::field("hour", &R::hour), core::field("minute", &R::minute))
QUOR_RECORD_FORM(Once, core::field("at", &R::at))
QUOR_RECORD_FORM(RunCommand, core::field("command", &R::command))
QUOR_RECORD_FORM(ReadFile, core::field("path", &R::path))
QUOR_RECORD_FORM(CheckUrl, core::field("url", &R::url), core::field("expect_status", &R::expect_status))
QUOR_RECORD_FORM(GitStatus, core::field("repo_path", &R::repo_path))
QUOR_RECORD_FORM(AskAi, core::field("prompt", &R::prompt))
QUOR_RECORD_FORM(Custom, core::field("tool", &R::tool), core::field("args", &R::args))
}  // namespace variants
QUOR_TAGGED_FORM(TaskSchedule, "type", &R::value, core::tag<R::Interval>("interval"), core::tag<R::Daily>("daily"),
                 core::tag<R::Once>("once"))
QUOR_TAGGED_FORM(TaskAction, "type", &R::value, core::tag<R::RunCommand>("run_command"),
                 core::tag<R::ReadFile>("read_file"), core::tag<R::CheckUrl>("check_url"),
                 core::tag<R::GitStatus>("git_status"), core::tag<R::AskAi>("ask_ai"), core::tag<R::Custom>("custom"))
QUOR_RECORD_FORM(BackgroundTask, core::field("id", &R::id), core::field("name", &R::name),
                 core::field("description", &R::description), core::field("schedule", &R::schedule),
                 core::field("actions", &R::actions), core::field("enabled", &R::enabled),
                 core::field("last_run", &R::last_run), core::field("last_result", &R::last_result))
QUOR_RECORD_FORM(ActionResult, core::field("action", &R::action), core::field("output", &R::output),
                 core::field("success", &R::success))
QUOR_RECORD_FORM(TaskResult, core::field("task_id", &R::task_id), core::field("task_name", &R::task_name),
                 core::field("timestamp", &R::timestamp), core::field("success", &R::success),
                 core::field("summary", &R::summary), core::field("details", &R::details))

// Writing.
ordered_json to_json(const TaskSchedule& schedule);
ordered_json to_json(const TaskAction& action);
ordered_json to_json(const BackgroundTask& task);
ordered_json to_json(const ActionResult& result);
ordered_json to_json(const TaskResult& result);
ordered_json to_json(const std::vector<BackgroundTask>& tasks);
ordered_json to_json(const std::vector<TaskResult>& results);

// The pretty file form: two-space indentation, "[]" for an empty list, no final line break.
std::string to_file_text(const std::vector<BackgroundTask>& tasks);
std::string to_file_text(const std::vector<TaskResult>& results);

// Reading an already parsed value (a command argument). Key order is that of the value.
core::Result<BackgroundTask> read_task(const json& value);
core::Result<BackgroundTask> read_task(const ordered_json& value);
// A task of a call, with the keys its text repeated (core::note_repeated_keys), pointers from the
// task: refused as the tasks file refuses the same text.
core::Result<BackgroundTask> read_task(const json& value, const core::RepeatedKeys& repeats);

// Reading a file's text: a JSON array of records. Any failure (syntax, a key given twice, one bad
// record) fails the whole list.
core::Result<std::vector<BackgroundTask>> read_task_list(const std::string& text);
core::Result<std::vector<TaskResult>> read_result_list(const std::string& text);


}  // namespace quor::background
