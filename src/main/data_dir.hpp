#pragma once
#include <filesystem>
#include <optional>

namespace quor::app {

// Creates ~/.quor and its training_data, adapters and training_logs folders, first moving a legacy
// ~/.brenx into place by one rename when only that one exists. Never fails; prints what it did.
void ensure_quor_dir();

// ~/.quor, or nothing without a home directory.
std::optional<std::filesystem::path> quor_dir();

}  // namespace quor::app
