#pragma once
// Summaries of memory.db for the improvement panel, and the one row they count per answer.
#include <cstdint>
#include <optional>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "stores/memory_store.hpp"

namespace quor::stores {

// {categories: {name: count}, interactionCount, lastInteraction ("never" without rows), memoryCount}
core::Result<json> memory_get_stats(MemoryStore& store);
// 1 - corrections / interactions, clamped to [0, 1]; 1.0 without interactions.
core::Result<double> memory_get_accuracy(MemoryStore& store);
// [{corrections, date, interactions, learnings}] per UTC day of the last `days` (default 14), oldest first.
core::Result<json> memory_get_timeline(MemoryStore& store, std::optional<std::int64_t> days);
// One answered exchange, stamped now: the row the interaction counts, the accuracy and the
// timeline's activity are made of.
core::Status memory_record_interaction(MemoryStore& store);

}  // namespace quor::stores
