#include "stores/commands.hpp"

#include "stores/conversations.hpp"
#include "stores/day_notes.hpp"
#include "stores/fine_tuning.hpp"
#include "stores/memory.hpp"
#include "stores/memory_stats.hpp"
#include "stores/training_log.hpp"

namespace quor::stores {

std::vector<core::CommandRow> stores_commands(core::InferenceServer inference) {
  using namespace core;
  const auto S = Mode::Sync;
  const auto A = Mode::Async;
  return {
      command("memory_init", S, [] { return memory_init(); }),
      text_command("memory_read", S, params(opt_text("category")),
                   [](AnswerBuffer& buffer, std::optional<std::string> category) {
                     return memory_read(category, &buffer);
                   }),
      command("memory_save", S, params(text("category"), text("content")),
              [](std::string category, std::string content) { return memory_save(category, content); }),
      command("memory_forget", S, params(text("category"), text("content")),
              [](std::string category, std::string content) { return memory_forget(category, content); }),
      command("memory_get_stats", S, [] { return memory_get_stats(); }),
      command("memory_get_accuracy", S, [] { return memory_get_accuracy(); }),
      command("memory_get_timeline", S, params(opt_i64("days")),
              [](std::optional<std::int64_t> days) { return memory_get_timeline(days); }),
      command("memory_get_learnings", S, params(opt_i64("limit")),
              [](std::optional<std::int64_t> limit) { return memory_get_learnings(limit); }),
      command("read_daily_memory", S, params(opt_text("date")),
              [](std::optional<std::string> date) { return read_daily_memory(date); }),
      command("append_daily_memory", S, params(text("entry")),
              [](std::string entry) { return append_daily_memory(entry); }),
      command("conversations_init", S, [] { return conversations_init(); }),
      text_command("conversations_list", S, [](AnswerBuffer& buffer) { return conversations_list(&buffer); }),
      command("conversations_get", S, params(text("id")), [](std::string id) { return conversations_get(id); }),
      command("conversations_save", S, params(text("id"), text("title"), text("messages"), text("created_at")),
              [](std::string id, std::string title, std::string messages, std::string created_at) {
                return conversations_save(id, title, messages, created_at);
              }),
      command("conversations_delete", S, params(text("id")), [](std::string id) { return conversations_delete(id); }),
      command("training_log_interaction", A,
              params(text("user_message"), text("assistant_response"), text("model_source")),
              [](std::string user_message, std::string assistant_response, std::string model_source) {
                return training_log_interaction(user_message, assistant_response, model_source);
              }),
      // The three answers are objects built with their keys in ascending byte order.
      command("training_check", A, [inference] { return training_check(inference); }),
      command("training_start", A, [] { return training_start(); }),
      command("training_status", A, [] { return training_status(); }),
      command("memory_log_correction", S, params(text("original"), text("corrected")),
              [](std::string original, std::string corrected) { return memory_log_correction(original, corrected); }),
  };
}

}  // namespace quor::stores
