#pragma once
// Summaries of memory.db for the improvement panel, and the one row they count per answer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"
#include "stores/memory_store.hpp"

namespace quor::stores {

// The two answers, keys in ascending order.
struct MemoryStats {
  std::map<std::string, std::int64_t> categories;  // memories per category
  std::int64_t interaction_count = 0;
  std::string last_interaction = "never";  // without rows
  std::int64_t memory_count = 0;
};
QUOR_RECORD_FORM(MemoryStats, core::field("categories", &R::categories),
                 core::field("interactionCount", &R::interaction_count),
                 core::field("lastInteraction", &R::last_interaction), core::field("memoryCount", &R::memory_count))
struct DayActivity {
  std::int64_t corrections = 0;
  std::string date;
  std::int64_t interactions = 0;
  std::int64_t learnings = 0;
};
QUOR_RECORD_FORM(DayActivity, core::field("corrections", &R::corrections), core::field("date", &R::date),
                 core::field("interactions", &R::interactions), core::field("learnings", &R::learnings))

core::Result<MemoryStats> memory_get_stats(MemoryStore& store);
// 1 - corrections / interactions, clamped to [0, 1]; 1.0 without interactions.
core::Result<double> memory_get_accuracy(MemoryStore& store);
// Per UTC day of the last `days` (default 14), oldest first.
core::Result<std::vector<DayActivity>> memory_get_timeline(MemoryStore& store, std::optional<std::int64_t> days);
// One answered exchange, stamped now: the row the interaction counts, the accuracy and the
// timeline's activity are made of.
core::Status memory_record_interaction(MemoryStore& store);

}  // namespace quor::stores
