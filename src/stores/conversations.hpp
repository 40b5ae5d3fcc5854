#pragma once
// The conversation store in ~/.quor/conversations.db. The interface owns the content: messages
// are one JSON text, stored and returned byte for byte, never parsed here.
#include <filesystem>
#include <string>

#include "core/data_db.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"
#include "core/json_text.hpp"
#include "core/time.hpp"
#include "stores/store_db.hpp"

namespace quor::stores {

class ConversationStore {
 public:
  // `data_dir` (~/.quor) empty: there is no home directory.
  explicit ConversationStore(const std::filesystem::path& data_dir)
      : db_(data_dir, store_db_options("conversations.db", "Conversations DB error")) {}

    core::Result<core::DataDb::Lease> db() { return db_.lease(); }

 private:
  core::DataDb db_;
};

// Creates the table when missing; answers "Conversations database initialized". Called at
// start-up, by the set-up hook and as a command.
core::Result<std::string> conversations_init(ConversationStore& store);

// A row of the list and a whole conversation, keys in ascending order.
struct ConversationSummary {
  std::string created_at;
  std::string id;
  std::string title;
  std::string updated_at;
};
QUOR_RECORD_FORM(ConversationSummary, core::field("createdAt", &R::created_at), core::field("id", &R::id),
                 core::field("title", &R::title), core::field("updatedAt", &R::updated_at))
struct Conversation {
  std::string created_at;
  std::string id;
  std::string messages;  // the page's own JSON text, kept as it sent it
  std::string title;
  std::string updated_at;
};
QUOR_RECORD_FORM(Conversation, core::field("createdAt", &R::created_at), core::field("id", &R::id),
                 core::field("messages", &R::messages), core::field("title", &R::title),
                 core::field("updatedAt", &R::updated_at))

// The summaries, most recently saved first, written into the caller's answer buffer when it hands
// one: the list can be long, so it is JSON text written straight from the rows in the summary's
// form.
core::Result<core::AnswerJson> conversations_list(ConversationStore& store, core::AnswerBuffer* buffer = nullptr);
// "Conversation not found: Query returned no rows" when there is none.
core::Result<Conversation> conversations_get(ConversationStore& store, const std::string& id);
// Inserts or replaces the whole row with updated_at = now; answers "saved".
core::Result<std::string> conversations_save(ConversationStore& store, const std::string& id, const std::string& title,
                                             const std::string& messages, const std::string& created_at,
                                             const core::Clock& clock = core::system_clock());
// "deleted" or "not_found".
core::Result<std::string> conversations_delete(ConversationStore& store, const std::string& id);

}  // namespace quor::stores
