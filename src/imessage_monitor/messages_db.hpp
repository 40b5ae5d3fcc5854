#pragma once
// Reading the Messages database (~/Library/Messages/chat.db): always read-only, one connection
// per read, nothing ever written.
#include <cstdint>
#include <filesystem>
#include <optional>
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

// Every read below looks under the user's `home`. "No home dir" (`home` empty) or "Messages
// database not found". What is at the path is opened only when it is a regular file; anything
// else fails the read with "not a regular file".
core::Result<std::filesystem::path> get_db_path(const std::filesystem::path& home);

// The highest message ROWID (0 for an empty table): the start position.
core::Result<std::int64_t> get_max_rowid(const std::filesystem::path& home);

// One read of new messages: the readable ones, and the position it got to. Rows that cannot be
// read (a text stored as bytes, a handle stored as a number) are passed over, so the position
// may lie past the last message: the next read starts after it, not at the same rows again.
struct NewMessages {
  std::vector<RawMessage> messages;
  std::optional<std::int64_t> read_to;  // the last row read, readable or not; none when no row came
};

// The incoming, non-empty text messages after `after`, oldest first, from at most
// kMessagesPerRead rows. An unreadable row is logged as it is passed over.
core::Result<NewMessages> read_new_messages(const std::filesystem::path& home, std::int64_t after);

// read_new_messages' messages alone.
core::Result<std::vector<RawMessage>> get_new_messages(const std::filesystem::path& home, std::int64_t after);

// A message date (nanoseconds since 2001-01-01 UTC) as "%Y-%m-%d %H:%M" in UTC.
std::string format_apple_date(std::int64_t nanoseconds);

}  // namespace quor::imessage_monitor
