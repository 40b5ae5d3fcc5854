#include "stores/conversations.hpp"

#include "stores/store_db.hpp"
#include "stores/timestamps.hpp"

namespace quor::stores {

core::Result<std::string> conversations_init(ConversationStore& store) {
  auto db = QUOR_TRY(store.db());
  // The list reads only what it shows, newest first: the index holds those columns in its order, so
  // neither the message texts (stored before the times in each row) nor a sort of the whole
  // table stand in its way. Files made before the index get it at their next start.
  QUOR_TRY_PREFIX("Conversations init error: ",
                  db->exec("CREATE TABLE IF NOT EXISTS conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL, "
                           "messages TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
                           "CREATE INDEX IF NOT EXISTS conversations_listed ON conversations (updated_at, id, title, "
                           "created_at);"));
  return std::string("Conversations database initialized");
}

// Keys in ascending order, as every object the stores assemble by hand. The list can be long, so
// it is written as JSON text straight from the rows, with no tree built only to be printed, into
// the caller's answer buffer. Conversations saved at the same instant stay in the order they were
// saved (a save replaces the row, so the rowid grows with each).
core::Result<core::AnswerJson> conversations_list(ConversationStore& store, core::AnswerBuffer* buffer) {
  auto db = QUOR_TRY(store.db());
  auto stmt = QUOR_TRY_PREFIX("Query error: ", db->prepare("SELECT id, title, created_at, updated_at "
                                                           "FROM conversations ORDER BY updated_at DESC, rowid"));
  std::string out = buffer ? buffer->take() : std::string();
  out += '[';
  for (;;) {
    if (!QUOR_TRY_PREFIX("Query error: ", stmt.step())) break;
    auto id = column_utf8_view(stmt, 0), title = column_utf8_view(stmt, 1), created = column_utf8_view(stmt, 2),
         updated = column_utf8_view(stmt, 3);
    if (!id || !title || !created || !updated) continue;
    if (out.size() > 1) out += ',';
    out += "{\"createdAt\":";
    core::append_json_string(out, *created);
    out += ",\"id\":";
    core::append_json_string(out, *id);
    out += ",\"title\":";
    core::append_json_string(out, *title);
    out += ",\"updatedAt\":";
    core::append_json_string(out, *updated);
    out += '}';
  }
  out += ']';
  return core::AnswerJson::from_text(std::move(out));
}

core::Result<Conversation> conversations_get(ConversationStore& store, const std::string& id) {
  auto db = QUOR_TRY(store.db());
  auto stmt = QUOR_TRY_PREFIX("Query error: ", db->prepare("SELECT id, title, messages, created_at, updated_at "
                                                           "FROM conversations WHERE id = ?1"));
  QUOR_TRY_PREFIX("Query error: ", stmt.bind(1, id));
  if (!QUOR_TRY_PREFIX("Conversation not found: ", stmt.step()))
    return core::fail("Conversation not found: Query returned no rows");
  static const char* names[] = {"id", "title", "messages", "created_at", "updated_at"};
  std::string values[5];
  for (int c = 0; c < 5; ++c) {
    auto value = column_utf8(stmt, c);
    if (!value)
      return core::fail(std::string("Conversation not found: Invalid column type at index: ") + std::to_string(c) +
                        ", name: " + names[c]);
    values[c] = std::move(*value);
  }
  return Conversation{std::move(values[3]), std::move(values[0]), std::move(values[2]), std::move(values[1]),
                      std::move(values[4])};
}

core::Result<std::string> conversations_save(ConversationStore& store, const std::string& id, const std::string& title,
                                             const std::string& messages, const std::string& created_at,
                                             const core::Clock& clock) {
  auto db = QUOR_TRY(store.db());
  const std::string now = rfc3339_text(clock.now());
  QUOR_TRY_PREFIX("Save error: ",
                  db->run("INSERT OR REPLACE INTO conversations (id, title, messages, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)",
                          {id, title, messages, created_at, now}));
  return std::string("saved");
}

core::Result<std::string> conversations_delete(ConversationStore& store, const std::string& id) {
  auto db = QUOR_TRY(store.db());
  QUOR_TRY_PREFIX("Delete error: ", db->run("DELETE FROM conversations WHERE id = ?1", {id}));
  return std::string(db->changes() > 0 ? "deleted" : "not_found");
}

}  // namespace quor::stores
