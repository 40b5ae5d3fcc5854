#include "stores/commands.hpp"

#include "stores/conversations.hpp"
#include "stores/day_notes.hpp"
#include "stores/memory.hpp"
#include "stores/memory_stats.hpp"

namespace quor::stores {

namespace {

using core::CallContext;
using core::CommandResult;
using core::Mode;

using core::answer;

}  // namespace

std::vector<core::CommandRow> stores_commands() {
  using core::opt_i64;
  using core::opt_text;
  using core::text;
  return {
      {"memory_init", Mode::Sync, {}, [](CallContext&) { return answer(memory_init()); }},
      {"memory_read", Mode::Sync, {opt_text("category")},
       [](CallContext& c) { return answer(memory_read(c.opt<std::string>("category"))); }},
      {"memory_save", Mode::Sync, {text("category"), text("content")},
       [](CallContext& c) {
         return answer(memory_save(c.arg<std::string>("category"), c.arg<std::string>("content")));
       }},
      {"memory_forget", Mode::Sync, {text("category"), text("content")},
       [](CallContext& c) {
         return answer(memory_forget(c.arg<std::string>("category"), c.arg<std::string>("content")));
       }},
      {"memory_get_stats", Mode::Sync, {}, [](CallContext&) { return answer(memory_get_stats()); }},
      {"memory_get_accuracy", Mode::Sync, {}, [](CallContext&) { return answer(memory_get_accuracy()); }},
      {"memory_get_timeline", Mode::Sync, {opt_i64("days")},
       [](CallContext& c) { return answer(memory_get_timeline(c.opt<std::int64_t>("days"))); }},
      {"memory_get_learnings", Mode::Sync, {opt_i64("limit")},
       [](CallContext& c) { return answer(memory_get_learnings(c.opt<std::int64_t>("limit"))); }},
      {"read_daily_memory", Mode::Sync, {opt_text("date")},
       [](CallContext& c) { return answer(read_daily_memory(c.opt<std::string>("date"))); }},
      {"append_daily_memory", Mode::Sync, {text("entry")},
       [](CallContext& c) { return answer(append_daily_memory(c.arg<std::string>("entry"))); }},
      {"conversations_init", Mode::Sync, {}, [](CallContext&) { return answer(conversations_init()); }},
      {"conversations_list", Mode::Sync, {}, [](CallContext&) { return answer(conversations_list()); }},
      {"conversations_get", Mode::Sync, {text("id")},
       [](CallContext& c) { return answer(conversations_get(c.arg<std::string>("id"))); }},
      {"conversations_save", Mode::Sync, {text("id"), text("title"), text("messages"), text("created_at")},
       [](CallContext& c) {
         return answer(conversations_save(c.arg<std::string>("id"), c.arg<std::string>("title"),
                                          c.arg<std::string>("messages"), c.arg<std::string>("created_at")));
       }},
      {"conversations_delete", Mode::Sync, {text("id")},
       [](CallContext& c) { return answer(conversations_delete(c.arg<std::string>("id"))); }},
  };
}

}  // namespace quor::stores
