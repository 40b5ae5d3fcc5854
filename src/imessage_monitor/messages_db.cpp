#include "imessage_monitor/messages_db.hpp"

#include <ctime>

#include "core/log.hpp"
#include "core/sqlite.hpp"
#include "core/text.hpp"
#include "scripts/messages_db.hpp"

namespace quor::imessage_monitor {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kAppleEpochOffset = 978307200;  // 2001-01-01 00:00:00 UTC in Unix seconds

constexpr const char* kNewMessages =
    "SELECT m.ROWID, m.text, m.is_from_me, m.date, h.id\n"
    "         FROM message m\n"
    "         LEFT JOIN handle h ON m.handle_id = h.ROWID\n"
    "         WHERE m.ROWID > ?1 AND m.is_from_me = 0 AND m.text IS NOT NULL AND m.text != ''\n"
    "         ORDER BY m.ROWID ASC\n"
    "         LIMIT 10";

}  // namespace

core::Result<fs::path> get_db_path(const fs::path& home) {
  if (home.empty()) return core::fail("No home dir");
  fs::path path = scripts::messages_db_path(home);
  if (!QUOR_TRY(scripts::messages_db_status(path))) return core::fail("Messages database not found");
  return path;
}

core::Result<std::int64_t> get_max_rowid(const fs::path& home) {
  auto path = QUOR_TRY(get_db_path(home));
  auto db = scripts::open_messages_db(path);
  if (!db) return core::fail("Cannot open Messages DB: " + db.error().message);
  core::Statement stmt = QUOR_TRY(db->prepare("SELECT MAX(ROWID) FROM message"));
  if (!QUOR_TRY(stmt.step())) return core::fail("Query returned no rows");
  const std::optional<std::int64_t> value = QUOR_TRY(stmt.read_optional_int64(0));
  return value.value_or(0);
}

std::string format_apple_date(std::int64_t nanoseconds) {
  const std::int64_t seconds = nanoseconds / 1'000'000'000 + kAppleEpochOffset;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "unknown";
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  if (n == 0) return "unknown";
  return std::string(buf, n);
}

core::Result<NewMessages> read_new_messages(const fs::path& home, std::int64_t after) {
  auto path = QUOR_TRY(get_db_path(home));
  auto db = scripts::open_messages_db(path);
  if (!db) return core::fail("DB error: " + db.error().message);
  core::Statement stmt = QUOR_TRY(db->prepare(kNewMessages));
  QUOR_TRY(stmt.bind(1, after));

  NewMessages out;
  for (;;) {
    auto row = stmt.step();
    // A failure part-way keeps what was read before it; the rest comes at the next read.
    if (!row || !*row) break;
    auto rowid = stmt.read_int64(0);
    if (!rowid) continue;  // a table's ROWID is an integer; nothing to move past without one
    out.read_to = *rowid;
    auto text = stmt.read_optional_text(1);
    auto sender = stmt.read_optional_text(4);
    if (!text || !sender) {
      // The position moves past it, so this is said once.
      core::log_err("[Quor iMessage] Skipped unreadable message " + std::to_string(*rowid) + ": " +
                    (!text ? text.error().message : sender.error().message));
      continue;
    }
    RawMessage m;
    m.rowid = *rowid;
    m.text = core::utf8_lossy(text->value_or(""));
    if (m.text.empty()) continue;
    // A date stored as anything but an integer counts as the epoch of the Messages clock.
    auto date = stmt.read_int64(3);
    m.date = format_apple_date(date ? *date : 0);
    m.sender = *sender ? core::utf8_lossy(**sender) : std::string("unknown");
    out.messages.push_back(std::move(m));
  }
  return out;
}

core::Result<std::vector<RawMessage>> get_new_messages(const fs::path& home, std::int64_t after) {
  auto read = QUOR_TRY(read_new_messages(home, after));
  return std::move(read.messages);
}

}  // namespace quor::imessage_monitor
