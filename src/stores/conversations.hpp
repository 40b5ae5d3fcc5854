#pragma once
// The conversation store in ~/.quor/conversations.db. The interface owns the content: messages
// are one JSON text, stored and returned byte for byte, never parsed here.
#include <string>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/sqlite.hpp"
#include "core/time.hpp"

namespace quor::stores {

// Fails with "Cannot determine home directory" or "Conversations DB error: {}".
core::Result<core::Database> open_conversations_db();

// Creates the table when missing; answers "Conversations database initialized". Called at
// start-up, by the set-up hook and as a command.
core::Result<std::string> conversations_init();

// [{createdAt, id, title, updatedAt}], most recently saved first, written into the caller's
// answer buffer when it hands one.
core::Result<core::AnswerJson> conversations_list(core::AnswerBuffer* buffer = nullptr);
// {createdAt, id, messages, title, updatedAt}; "Conversation not found: Query returned no rows".
core::Result<json> conversations_get(const std::string& id);
// Inserts or replaces the whole row with updated_at = now; answers "saved".
core::Result<std::string> conversations_save(const std::string& id, const std::string& title,
                                             const std::string& messages, const std::string& created_at,
                                             const core::Clock& clock = core::system_clock());
// "deleted" or "not_found".
core::Result<std::string> conversations_delete(const std::string& id);

}  // namespace quor::stores
