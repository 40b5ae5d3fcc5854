#pragma once
// Reading the Messages database (~/Library/Messages/chat.db): always read-only, one connection
// per read, nothing ever written.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace quor::imessage_monitor {

struct RawMessage {
  std::string sender;  // the handle, or "unknown"
  std::string text;
  std::string date;    // "%Y-%m-%d %H:%M" in UTC, or "unknown"
  std::int64_t rowid = 0;
};

// At most this many messages per read; the rest come at the next reads.
inline constexpr int kMessagesPerRead = 10;

// "No home dir" or "Messages database not found".
core::Result<std::filesystem::path> get_db_path();

// The highest message ROWID (0 for an empty table): the start position.
core::Result<std::int64_t> get_max_rowid();

// The incoming, non-empty text messages after `after`, oldest first, at most kMessagesPerRead.
core::Result<std::vector<RawMessage>> get_new_messages(std::int64_t after);

// A message date (nanoseconds since 2001-01-01 UTC) as "%Y-%m-%d %H:%M" in UTC.
std::string format_apple_date(std::int64_t nanoseconds);

}  // namespace quor::imessage_monitor
