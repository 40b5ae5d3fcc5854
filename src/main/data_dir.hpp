#pragma once
#include <filesystem>

namespace quor::app {

// Creates the data folder `data_dir` (<home>/.quor) and its training_data, adapters and
// training_logs folders, first moving a legacy <home>/.brenx into place by one rename when only
// that one exists. Never fails; prints what it did. Without a home (`home` empty) there is
// nothing to create.
void ensure_quor_dir(const std::filesystem::path& home, const std::filesystem::path& data_dir);

}  // namespace quor::app
