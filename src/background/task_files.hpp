#pragma once
// The runner's two files under the data folder, the task list and the results not yet taken: where
// they are, how a start reads them and how a change rewrites them.
#include <filesystem>
#include <vector>

#include "background/records.hpp"
#include "core/expected.hpp"

namespace quor::background {

// <data_dir>/background_tasks.json (creating the data folder ~/.quor when missing) and
// <data_dir>/background_results.json; "Cannot determine home directory" when `data_dir` is empty.
core::Result<std::filesystem::path> tasks_path(const std::filesystem::path& data_dir);
core::Result<std::filesystem::path> results_path(const std::filesystem::path& data_dir);

// Rewrite the whole file (0600: it holds the user's commands and their output); a failure is
// "Failed to save tasks: <cause>" / "Failed to save results: <cause>", and the caller decides what
// memory keeps. A data directory that cannot be made is such a failure, and so is a list whose
// text would pass the size a start reads back (the file then keeps its last saved list). Without
// a home there is nothing to save to and the lists live in memory only: that is a success.
core::Status save_tasks_to_disk(const std::vector<BackgroundTask>& tasks, const std::filesystem::path& data_dir);
core::Status save_results_to_disk(const std::vector<TaskResult>& results, const std::filesystem::path& data_dir);

// The list in the file: empty when the file is missing, and empty too for a file that exists but
// cannot be read as its list, which is first moved aside so that no later save destroys it.
std::vector<BackgroundTask> load_tasks_from_disk(const std::filesystem::path& data_dir);
std::vector<TaskResult> load_results_from_disk(const std::filesystem::path& data_dir);

}  // namespace quor::background
