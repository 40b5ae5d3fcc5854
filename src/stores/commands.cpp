#include "stores/commands.hpp"

#include "core/log.hpp"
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
  auto memory = [] { return state<MemoryStore>("MemoryStore"); };
  auto conversations = [] { return state<ConversationStore>("ConversationStore"); };
  auto notes = [] { return state<DayNotes>("DayNotes"); };
  auto training = [] { return state<TrainingData>("TrainingData"); };
  return {
      command("memory_init", S, params(memory()), [](MemoryStore& store) { return memory_init(store); }),
      text_command("memory_read", S, params(memory(), opt_text("category")),
                   [](AnswerBuffer& buffer, MemoryStore& store, std::optional<std::string> category)
                       -> Result<Answered<std::map<std::string, std::vector<std::string>>>> {
                     return Answered<std::map<std::string, std::vector<std::string>>>{
                         QUOR_TRY(memory_read(store, category, &buffer))};
                   }),
      command("memory_save", S, params(memory(), text("category"), text("content")),
              [](MemoryStore& store, std::string category, std::string content) {
                return memory_save(store, category, content);
              }),
      command("memory_forget", S, params(memory(), text("category"), text("content")),
              [](MemoryStore& store, std::string category, std::string content) {
                return memory_forget(store, category, content);
              }),
      command("memory_get_stats", S, params(memory()), [](MemoryStore& store) { return memory_get_stats(store); }),
      command("memory_get_accuracy", S, params(memory()),
              [](MemoryStore& store) { return memory_get_accuracy(store); }),
      command("memory_get_timeline", S, params(memory(), opt_i64("days")),
              [](MemoryStore& store, std::optional<std::int64_t> days) { return memory_get_timeline(store, days); }),
      command("memory_get_learnings", S, params(memory(), opt_i64("limit")),
              [](MemoryStore& store, std::optional<std::int64_t> limit) {
                return memory_get_learnings(store, limit);
              }),
      command("read_daily_memory", S, params(notes(), opt_text("date")),
              [](DayNotes& notes, std::optional<std::string> date) { return read_daily_memory(notes, date); }),
      command("append_daily_memory", S, params(notes(), text("entry")),
              [](DayNotes& notes, std::string entry) { return append_daily_memory(notes, entry); }),
      command("conversations_init", S, params(conversations()),
              [](ConversationStore& store) { return conversations_init(store); }),
      text_command("conversations_list", S, params(conversations()),
                   [](AnswerBuffer& buffer, ConversationStore& store) -> Result<Answered<std::vector<ConversationSummary>>> {
                     return Answered<std::vector<ConversationSummary>>{QUOR_TRY(conversations_list(store, &buffer))};
                   }),
      command("conversations_get", S, params(conversations(), text("id")),
              [](ConversationStore& store, std::string id) { return conversations_get(store, id); }),
      command("conversations_save", S,
              params(conversations(), text("id"), text("title"), text("messages"), text("created_at")),
              [](ConversationStore& store, std::string id, std::string title, std::string messages,
                 std::string created_at) { return conversations_save(store, id, title, messages, created_at); }),
      command("conversations_delete", S, params(conversations(), text("id")),
              [](ConversationStore& store, std::string id) { return conversations_delete(store, id); }),
      // The page calls this after every answer it shows: the answer is also counted in memory.db,
      // whose interactions the statistics and the accuracy read, whether or not its training line
      // could be written.
      command("training_log_interaction", A,
              params(memory(), training(), text("user_message"), text("assistant_response"), text("model_source")),
              [](MemoryStore& memory, TrainingData& training, std::string user_message,
                 std::string assistant_response, std::string model_source) {
                if (auto counted = memory_record_interaction(memory); !counted)
                  core::log_err("[Quor] " + counted.error());
                return training_log_interaction(training, user_message, assistant_response, model_source);
              }),
      // The three answers are objects built with their keys in ascending byte order.
      command("training_check", A, params(training()),
              [inference](TrainingData& training) { return training_check(training, inference); }),
      command("training_start", A, params(training()), [](TrainingData& training) { return training_start(training); }),
      command("training_status", A, params(training()),
              [](TrainingData& training) { return training_status(training); }),
      command("memory_log_correction", S, params(memory(), training(), text("original"), text("corrected")),
              [](MemoryStore& store, TrainingData& training, std::string original, std::string corrected) {
                return memory_log_correction(store, training, original, corrected);
              }),
  };
}

}  // namespace quor::stores
