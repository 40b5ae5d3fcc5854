#pragma once
#include <filesystem>
#include <optional>

namespace quor::app {

// Creates <home>/.quor and its training_data, adapters and training_logs folders, first moving a
// legacy <home>/.brenx into place by one rename when only that one exists. Never fails; prints
// what it did. Without a home (`home` empty) there is nothing to create.
void ensure_quor_dir(const std::filesystem::path& home);

// <home>/.quor, or nothing without a home directory.
std::optional<std::filesystem::path> quor_dir(const std::filesystem::path& home);

}  // namespace quor::app
