#include "stores/memory.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/files.hpp"
#include "core/json_read.hpp"
#include "core/log.hpp"
#include "stores/store_db.hpp"

namespace quor::stores {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTables =
    "CREATE TABLE IF NOT EXISTS memories (id INTEGER PRIMARY KEY AUTOINCREMENT, category TEXT NOT NULL, "
    "content TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')), UNIQUE(category, content));"
    "CREATE TABLE IF NOT EXISTS interactions (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "timestamp TEXT NOT NULL DEFAULT (datetime('now')));"
    "CREATE TABLE IF NOT EXISTS learnings_log (id INTEGER PRIMARY KEY AUTOINCREMENT, action TEXT NOT NULL, "
    "category TEXT NOT NULL, content TEXT NOT NULL, timestamp TEXT NOT NULL DEFAULT (datetime('now')));"
    "CREATE TABLE IF NOT EXISTS corrections (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "timestamp TEXT NOT NULL DEFAULT (datetime('now')), original TEXT NOT NULL, corrected TEXT NOT NULL);";

constexpr const char* kInsertMemory = "INSERT OR IGNORE INTO memories (category, content) VALUES (?1, ?2)";

// "memory.json.migrated", or when that is taken "memory.json.migrated-<UTC stamp>[-n]".
fs::path migrated_name(const fs::path& dir) {
  fs::path target = dir / "memory.json.migrated";
  if (!fs::exists(fs::symlink_status(target))) return target;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  const std::string base = std::string("memory.json.migrated-") + stamp;
  target = dir / base;
  for (int i = 1; fs::exists(fs::symlink_status(target)); ++i) target = dir / (base + "-" + std::to_string(i));
  return target;
}

// One-time import of the legacy memory.json. Nothing here can fail memory_init.
void import_legacy_json(core::Database& db, const fs::path& dir) {
  const fs::path legacy = dir / "memory.json";
  struct stat st {};
  if (::stat(legacy.c_str(), &st) != 0) return;
  // An unreadable file stays where it is and is tried again at the next start.
  auto text = core::read_text_file(legacy, core::kStoreFileLimit);
  if (!text) return;

  json parsed = core::json_depth_within(*text) ? json::parse(*text, nullptr, /*allow_exceptions=*/false) : json();
  if (parsed.is_object()) {
    // json objects iterate their keys in ascending byte order.
    for (const auto& [category, contents] : parsed.items()) {
      if (!contents.is_array()) continue;
      for (const auto& item : contents) {
        if (!item.is_string()) continue;
        (void)db.run(kInsertMemory, {category, item.get<std::string>()});
      }
    }
  }
  // Moved aside whatever the parse gave, so bad JSON is not retried at every start. A backup of an
  // earlier import is the user's only copy of that file: it is never replaced.
  std::error_code ec;
  fs::rename(legacy, migrated_name(dir), ec);
  core::log_out("[Quor] Migrated memory.json to SQLite");
}

}  // namespace

core::Result<std::string> memory_init(MemoryStore& store) {
  auto db = QUOR_TRY(store.db());
  QUOR_TRY_PREFIX("Init error: ", db->exec(kTables));
  if (!store.data_dir().empty()) import_legacy_json(*db, store.data_dir());
  return std::string("Memory database initialized");
}

namespace {

// Runs the change and its learnings-log entry in one transaction: a change whose log entry cannot
// be written is rolled back and fails with `prefix` and the cause, so the log never misses a
// change that was answered as done. Answers whether the change touched a row.
core::Result<bool> change_with_learning(core::Database& db, const std::string& change, const char* action,
                                        const std::string& category, const std::string& content,
                                        const std::string& prefix) {
  QUOR_TRY_PREFIX(prefix, db.exec("BEGIN IMMEDIATE"));
  auto undo = [&](const std::string& cause) -> core::Result<bool> {
    (void)db.exec("ROLLBACK");  // the cause below is the error; a failed rollback ends with the connection
    return core::fail(prefix + cause);
  };
  if (auto done = db.run(change, {category, content}); !done) return undo(done.error().message);
  const bool touched = db.changes() > 0;
  if (auto logged = db.run("INSERT INTO learnings_log (action, category, content) VALUES (?1, ?2, ?3)",
                           {std::string(action), category, content});
      !logged)
    return undo(logged.error().message);
  if (auto committed = db.exec("COMMIT"); !committed) return undo(committed.error().message);
  return touched;
}

}  // namespace

core::Result<std::string> memory_save(MemoryStore& store, const std::string& category, const std::string& content) {
  auto db = QUOR_TRY(store.db());
  // Every save is a learning, also one that found the pair already stored.
  const bool added = QUOR_TRY(change_with_learning(*db, kInsertMemory, "save", category, content, "Save error: "));
  return std::string(added ? "saved" : "already_exists");
}

core::Result<std::string> memory_forget(MemoryStore& store, const std::string& category, const std::string& content) {
  auto db = QUOR_TRY(store.db());
  const bool removed = QUOR_TRY(change_with_learning(*db, "DELETE FROM memories WHERE category = ?1 AND content = ?2",
                                                     "forget", category, content, "Forget error: "));
  return std::string(removed ? "forgotten" : "not_found");
}

// Categories in ascending order: the query sorts them byte-wise, as the keys of a sorted object.
// The rows come grouped by category, so each new category is a new key. The answer can be long:
// it is written as JSON text straight from the rows, with no tree built only to be printed, into
// the caller's answer buffer.
core::Result<core::AnswerJson> memory_read(MemoryStore& store, const std::optional<std::string>& category,
                                           core::AnswerBuffer* buffer) {
  auto db = QUOR_TRY(store.db());
  auto stmt = QUOR_TRY_PREFIX(
      "", db->prepare(category ? "SELECT category, content FROM memories WHERE category = ?1 ORDER BY created_at DESC, id DESC"
                               : "SELECT category, content FROM memories ORDER BY category, created_at DESC, id DESC"));
  if (category) QUOR_TRY(stmt.bind(1, *category));
  std::string out = buffer ? buffer->take() : std::string();
  out += '{';
  std::string current;
  bool any = false;
  for (;;) {
    if (!QUOR_TRY(stmt.step())) break;
    // Rows that cannot be read as two texts are skipped.
    auto cat = column_utf8_view(stmt, 0), content = column_utf8_view(stmt, 1);
    if (!cat || !content) continue;
    if (!any || *cat != current) {
      if (any) out += "],";
      core::append_json_string(out, *cat);
      out += ":[";
      current.assign(*cat);
      any = true;
    } else {
      out += ',';
    }
    core::append_json_string(out, *content);
  }
  out += any ? "]}" : "}";
  return core::AnswerJson::from_text(std::move(out));
}

core::Result<std::vector<Learning>> memory_get_learnings(MemoryStore& store, std::optional<std::int64_t> limit) {
  auto db = QUOR_TRY(store.db());
  auto stmt = QUOR_TRY_PREFIX(
      "", db->prepare("SELECT action, category, content, timestamp FROM learnings_log ORDER BY id DESC LIMIT ?1"));
  QUOR_TRY(stmt.bind(1, limit.value_or(20)));
  std::vector<Learning> out;
  for (;;) {
    if (!QUOR_TRY(stmt.step())) break;
    auto action = column_utf8(stmt, 0), category = column_utf8(stmt, 1), content = column_utf8(stmt, 2),
         timestamp = column_utf8(stmt, 3);
    if (!action || !category || !content || !timestamp) continue;
    out.push_back(Learning{std::move(*category), std::move(*content), std::move(*timestamp), std::move(*action)});
  }
  return out;
}

}  // namespace quor::stores
