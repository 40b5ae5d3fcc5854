#pragma once
// The memory store in ~/.quor/memory.db: memories by category, and a log of every save and
// forget for the interface's recent learnings.
#include <cstdint>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"
#include "core/json_text.hpp"
#include "stores/memory_store.hpp"

namespace quor::stores {

// Creates the four tables when missing and imports a legacy ~/.quor/memory.json once.
// Answers "Memory database initialized". Called at start-up and as a command.
core::Result<std::string> memory_init(MemoryStore& store);

// "saved" or "already_exists"; the save is logged either way.
core::Result<std::string> memory_save(MemoryStore& store, const std::string& category, const std::string& content);
// "forgotten" or "not_found"; the forget is logged either way.
core::Result<std::string> memory_forget(MemoryStore& store, const std::string& category, const std::string& content);
// {category: [content, newest first]}, all categories or only the given one, written into the
// caller's answer buffer when it hands one.
core::Result<core::AnswerJson> memory_read(MemoryStore& store, const std::optional<std::string>& category,
                                           core::AnswerBuffer* buffer = nullptr);
// One line of the learnings log, keys in ascending order.
struct Learning {
  std::string category;
  std::string content;
  std::string timestamp;
  std::string type;  // the action: "save" or "forget"
};
QUOR_RECORD_FORM(Learning, core::field("category", &R::category), core::field("content", &R::content),
                 core::field("timestamp", &R::timestamp), core::field("type", &R::type))
// Newest first; default limit 20, a negative one means all.
core::Result<std::vector<Learning>> memory_get_learnings(MemoryStore& store, std::optional<std::int64_t> limit);

}  // namespace quor::stores
