#pragma once
// Messages (the read-only Messages database and the Messages application) and WhatsApp.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"
#include "scripts/runner.hpp"

namespace quor::scripts {

// One message row, in its JSON key order.
struct IMessage {
  std::string sender;  // the handle's id, or "me" without a handle
  std::string text;    // empty when the row holds none
  std::string date;    // UTC "%Y-%m-%d %H:%M"
  bool is_from_me = false;
};

QUOR_RECORD_FORM(IMessage, core::field("sender", &R::sender), core::field("text", &R::text),
                 core::field("date", &R::date), core::field("is_from_me", &R::is_from_me))
ordered_json to_json(const IMessage& message);
ordered_json to_json(const std::vector<IMessage>& messages);

// Messages stores times as nanoseconds since 2001-01-01 00:00:00 UTC; answers the UTC minute
// "%Y-%m-%d %H:%M", or "unknown" when no calendar date fits.
std::string messages_date_text(std::int64_t nanos_since_2001);

// The newest `limit` (default 20) messages, optionally of handles whose id contains `from`,
// returned oldest first. Reads <home>/Library/Messages/chat.db read-only; an empty `home` is none
// ("Cannot find home dir").
core::Result<std::vector<IMessage>> imessage_read(const std::optional<std::string>& from,
                                                  std::optional<std::uint32_t> limit,
                                                  const std::filesystem::path& home);

// Sends through Messages by iMessage, then by SMS when that fails (not after a time-out, since
// the first message may still go out).
core::Result<std::string> imessage_send(const std::string& to, const std::string& message,
                                        std::chrono::milliseconds timeout = kOsascriptTimeout);

struct WhatsAppOptions {
  // Time WhatsApp gets to open the chat before the Return keystroke.
  std::chrono::milliseconds settle_delay{2000};
};

core::Result<std::string> whatsapp_send(const std::string& to, const std::string& message,
                                        const WhatsAppOptions& options = {});
// The text of the open WhatsApp chat.
core::Result<std::string> whatsapp_read();

}  // namespace quor::scripts
