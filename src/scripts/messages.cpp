#include "scripts/messages.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/quoting.hpp"
#include "core/sqlite.hpp"
#include "core/text.hpp"
#include "scripts/messages_db.hpp"
#include "scripts/runner.hpp"
#include "scripts/runner_internal.hpp"

namespace quor::scripts {

namespace {

constexpr std::int64_t kMessagesEpochUnix = 978307200;  // 2001-01-01 00:00:00 UTC

constexpr const char* kPermissionDenied =
    "{\"error\":\"PERMISSION_DENIED\",\"message\":\"Quor needs Full Disk Access to read Messages. Go to System "
    "Settings \xE2\x86\x92 Privacy & Security \xE2\x86\x92 Full Disk Access.\"}";

core::Result<std::string> imessage_script(const std::string& service, const std::string& to,
                                          const std::string& message) {
  const std::string buddy = QUOR_TRY(core::applescript_literal(to));
  const std::string text = QUOR_TRY(core::applescript_literal(message));
  return core::join_lines({
      "tell application \"Messages\"",
      "    set targetService to 1st account whose service type = " + service,
      "    set targetBuddy to participant \"" + buddy + "\" of targetService",
      "    send \"" + text + "\" to targetBuddy",
      "end tell",
  });
}

}  // namespace

ordered_json to_json(const IMessage& m) { return core::write_record(m); }

ordered_json to_json(const std::vector<IMessage>& messages) { return core::form_value(messages); }

std::string messages_date_text(std::int64_t nanos) {
  const std::int64_t secs = nanos / 1'000'000'000 + kMessagesEpochUnix;
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "unknown";
  const long long year = static_cast<long long>(tm.tm_year) + 1900;
  if (year < 0 || year > 9999) return "unknown";
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) == 0) return "unknown";
  return buf;
}

core::Result<std::vector<IMessage>> imessage_read(const std::optional<std::string>& from,
                                                  std::optional<std::uint32_t> limit,
                                                  const std::filesystem::path& home) {
  if (home.empty()) return core::fail("Cannot find home dir");
  const auto path = messages_db_path(home);
  const auto found = QUOR_TRY_PREFIX("Cannot open Messages DB: ", messages_db_status(path));
  if (!found) {
    return core::fail(
        "Messages database not found. Grant Quor Full Disk Access in System Settings \xE2\x86\x92 Privacy.");
  }
  const std::filesystem::file_status st = *found;
  std::error_code ec;
  // The opener never opens a FIFO or device; this command names it apart from a refused open. A
  // folder is named for what it is: a missing permission never shows a database as one.
  if (std::filesystem::is_other(st)) return core::fail("Cannot open Messages DB: not a regular file");
  if (std::filesystem::is_directory(st)) return core::fail("Cannot open Messages DB: a folder is there, not a database");

  auto db = open_messages_db(path);
  if (!db) {
    const std::string& text = db.error().message;
    // A FIFO or a folder swapped in after the look above: the opener refused it without waiting on it.
    if (text == "not a regular file") {
      if (std::filesystem::is_directory(std::filesystem::status(path, ec)))
        return core::fail("Cannot open Messages DB: a folder is there, not a database");
      return core::fail("Cannot open Messages DB: not a regular file");
    }
    switch (db.error().code & 0xff) {
      // Opening only reaches the file's header through the connection set-up; a file that is not
      // a database is the query's failure, not the open's, and reads as the library's text alone.
      case SQLITE_NOTADB: return core::fail(text);
      // Without Full Disk Access the file exists but cannot be opened or read.
      case SQLITE_CANTOPEN:
      case SQLITE_IOERR:
      case SQLITE_AUTH: return core::fail(kPermissionDenied);
      default: return core::fail("Cannot open Messages DB: " + text);
    }
  }

  const std::int64_t n = limit.value_or(20);
  const char* sql = from ? "SELECT m.text, m.is_from_me, m.date, h.id\n"
                           "FROM message m\n"
                           "JOIN handle h ON m.handle_id = h.ROWID\n"
                           "WHERE h.id LIKE ?1\n"
                           "ORDER BY m.date DESC LIMIT ?2"
                         : "SELECT m.text, m.is_from_me, m.date, h.id\n"
                           "FROM message m\n"
                           "LEFT JOIN handle h ON m.handle_id = h.ROWID\n"
                           "ORDER BY m.date DESC LIMIT ?1";
  core::Statement stmt = QUOR_TRY(db->prepare(sql));
  std::vector<core::SqlValue> params;
  if (from) params.emplace_back("%" + *from + "%");
  params.emplace_back(n);
  QUOR_TRY(stmt.bind_all(params));

  // A row this cannot read is left out; a failing step ends the list with the rows read so far.
  std::vector<IMessage> rows;
  for (auto row = stmt.step(); row && *row; row = stmt.step()) {
    auto text = stmt.read_optional_text(0);
    auto from_me = stmt.read_int64(1);
    auto sender = stmt.read_optional_text(3);
    if (!text || !from_me || !sender) continue;
    if (*from_me < INT32_MIN || *from_me > INT32_MAX) continue;
    const std::int64_t date = stmt.read_int64(2).value_or(0);
    rows.push_back(IMessage{sender->value_or("me"), text->value_or(""), messages_date_text(date), *from_me == 1});
  }
  std::reverse(rows.begin(), rows.end());
  return rows;
}

core::Result<std::string> imessage_send(const std::string& to, const std::string& message,
                                        std::chrono::milliseconds timeout) {
  // A text the script cannot carry is refused before either service is tried.
  const std::string via_imessage =
      QUOR_TRY_PREFIX("Message send failed (tried iMessage + SMS): ", imessage_script("iMessage", to, message));
  auto first = detail::run_osascript_outcome(applescript(via_imessage), timeout);
  if (first) return std::string("sent via iMessage");
  if (first.error().timed_out) {
    return core::fail("Message send failed (iMessage timed out, not retried via SMS): " + first.error().text);
  }
  // The same texts were quoted for iMessage above, so the SMS script is there too.
  auto second = run_applescript(*imessage_script("SMS", to, message), timeout);
  if (second) return std::string("sent via SMS");
  return core::fail("Message send failed (tried iMessage + SMS): " + second.error());
}

core::Result<std::string> whatsapp_send(const std::string& to, const std::string& message,
                                        const WhatsAppOptions& options) {
  std::string phone;
  for (char c : to) {
    if (c != ' ' && c != '-' && c != '+') phone += c;
  }
  const std::string address =
      "whatsapp://send?phone=" + core::percent_encode(phone) + "&text=" + core::percent_encode(message);
  auto opened = detail::run_program({"open", address});
  if (!opened) return core::fail("WhatsApp error: " + opened.error().message);
  // Pressing Return in whatever window is in front would be wrong when WhatsApp never opened.
  if (!opened->success()) {
    std::string cause = opened->stderr_trimmed();
    if (cause.empty()) cause = "open exited with status " + std::to_string(opened->exit_code);
    return core::fail("WhatsApp error: " + cause);
  }
  std::this_thread::sleep_for(options.settle_delay);
  // The keystroke goes to the frontmost process, so WhatsApp is brought to the front first.
  (void)run_applescript(core::join_lines({
      "tell application \"WhatsApp\" to activate",
      "tell application \"System Events\"",
      "    tell process \"WhatsApp\"",
      "        keystroke return",
      "    end tell",
      "end tell",
  }));
  return "WhatsApp message queued to " + to + " (best-effort \xE2\x80\x94 verify it sent in WhatsApp)";
}

core::Result<std::string> whatsapp_read() {
  static const std::string script = core::join_lines({
      "",
      "tell application \"WhatsApp\" to activate",
      "delay 0.5",
      "tell application \"System Events\"",
      "    tell process \"WhatsApp\"",
      "        try",
      "            set chatArea to value of text area 1 of scroll area 1 of window 1",
      "            return chatArea",
      "        on error",
      "            return \"Could not read WhatsApp messages. Make sure WhatsApp is open with a conversation "
      "visible.\"",
      "        end try",
      "    end tell",
      "end tell",
  });
  return QUOR_TRY_PREFIX("Could not read WhatsApp: ", run_applescript(script));
}

}  // namespace quor::scripts
