#pragma once
// The iMessage monitor's shared state: the whitelist and reply mode the user chose (kept in
// imessage_config.json), the senders the user recently wrote to, and where the loop stands.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.hpp"

namespace quor::imessage_monitor {

using MonotonicTime = std::chrono::steady_clock::time_point;

struct ContactedSender {
  std::string sender;
  MonotonicTime at;
};

struct ImessageMonitorState {
  std::vector<std::string> whitelist;
  std::string reply_mode = "auto";
  std::vector<ContactedSender> contacted;
  std::optional<std::int64_t> last_rowid;  // the newest message already dealt with
  std::uint64_t position_moves = 0;        // how often last_rowid was set: a read made unlocked sees whether it is stale
  bool enabled = false;
  bool active = false;  // fast polling
};

using SharedState = core::Guarded<ImessageMonitorState>;

}  // namespace quor::imessage_monitor
