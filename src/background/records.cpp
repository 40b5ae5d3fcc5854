#include "background/records.hpp"

#include "core/record_read.hpp"

namespace quor::background {

ordered_json to_json(const TaskSchedule& schedule) { return core::write_record(schedule); }
ordered_json to_json(const TaskAction& action) { return core::write_record(action); }
ordered_json to_json(const BackgroundTask& task) { return core::write_record(task); }
ordered_json to_json(const ActionResult& result) { return core::write_record(result); }
ordered_json to_json(const TaskResult& result) { return core::write_record(result); }
ordered_json to_json(const std::vector<BackgroundTask>& tasks) { return core::form_value(tasks); }
ordered_json to_json(const std::vector<TaskResult>& results) { return core::form_value(results); }

std::string to_file_text(const std::vector<BackgroundTask>& tasks) {
  return to_json(tasks).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string to_file_text(const std::vector<TaskResult>& results) {
  return to_json(results).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

core::Result<BackgroundTask> read_task(const ordered_json& value) { return core::read_record<BackgroundTask>(value); }

core::Result<BackgroundTask> read_task(const json& value) { return core::read_record<BackgroundTask>(value); }

core::Result<BackgroundTask> read_task(const json& value, const core::RepeatedKeys& repeats) {
  return core::read_record<BackgroundTask>(value, &repeats);
}

core::Result<std::vector<BackgroundTask>> read_task_list(const std::string& text) {
  return core::read_record_text<std::vector<BackgroundTask>>(text);
}

core::Result<std::vector<TaskResult>> read_result_list(const std::string& text) {
  return core::read_record_text<std::vector<TaskResult>>(text);
}

}  // namespace quor::background
