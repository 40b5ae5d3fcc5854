#include "imessage_monitor/config.hpp"

#include "core/files.hpp"
#include "core/json_read.hpp"
#include "core/log.hpp"

namespace quor::imessage_monitor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "imessage_config.json";

// Keeps a file that cannot be used where the user can get it back: the next whitelist save
// would otherwise overwrite the only copy. A link to such a file is moved itself (its target is
// never touched), or the save would write through it over the target.
void set_aside(const fs::path& path, const std::string& cause) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec))) return;
  if (auto aside = core::move_aside(path))
    core::log_err("[Quor iMessage] Unreadable " + path.filename().string() + " (" + cause + ") moved to " +
                  aside->string());
}

}  // namespace

std::optional<fs::path> config_path(const fs::path& data_dir) {
  if (data_dir.empty()) return std::nullopt;
  return data_dir / kFileName;
}

void load_config(SharedState& state, const fs::path& data_dir) {
  auto path = config_path(data_dir);
  if (!path) return;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*path, ec))) return;
  auto text = core::read_text_file(*path, core::kSmallFileLimit);
  if (!text) {
    set_aside(*path, text.error());
    return;
  }
  auto value = core::parse_json(*text);
  if (!value || !value->is_object()) {
    set_aside(*path, value ? "not a JSON object" : value.error());
    return;
  }
  state.with_ignoring_poison([&](ImessageMonitorState& s) {
    if (auto list = value->find("whitelist"); list != value->end() && list->is_array()) {
      s.whitelist.clear();
      for (const auto& item : *list)
        if (item.is_string()) s.whitelist.push_back(item.get<std::string>());
    }
    if (auto mode = value->find("replyMode"); mode != value->end() && mode->is_string())
      s.reply_mode = mode->get<std::string>();
  });
}

std::string config_text(const std::string& reply_mode, const std::vector<std::string>& whitelist) {
  const ordered_json config{{"replyMode", reply_mode}, {"whitelist", whitelist}};
  return config.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

core::Status save_config(const std::string& reply_mode, const std::vector<std::string>& whitelist,
                         const fs::path& data_dir) {
  auto path = config_path(data_dir);
  if (!path) return core::fail("No home dir");
  // The whitelist names the user's contacts: owner only.
  return core::replace_file(*path, config_text(reply_mode, whitelist), 0600);
}

}  // namespace quor::imessage_monitor
