#pragma once
// imessage_config.json in ~/.quor: {"replyMode": text, "whitelist": [texts]}.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "imessage_monitor/state.hpp"

namespace quor::imessage_monitor {

// <data_dir>/imessage_config.json; nothing when the data folder `data_dir` (~/.quor) is empty
// (there is no home).
std::optional<std::filesystem::path> config_path(const std::filesystem::path& data_dir);

// Overlays the state's whitelist and reply mode from the file; each only when present with its
// type. A file that cannot be read or is not a JSON object is moved aside (the user's whitelist
// stays on disk there) and the defaults stay. Never fails.
void load_config(SharedState& state, const std::filesystem::path& data_dir);

// The file's text: pretty-printed with two blanks, "replyMode" first, no final line break.
std::string config_text(const std::string& reply_mode, const std::vector<std::string>& whitelist);

// Replaces the file (a temporary file renamed over it; owner-only when new). "No home dir", or
// the system's error text. The folder is start-up's to create.
core::Status save_config(const std::string& reply_mode, const std::vector<std::string>& whitelist,
                         const std::filesystem::path& data_dir);

}  // namespace quor::imessage_monitor
