#pragma once
// Read-only summaries of memory.db for the improvement panel.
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

}  // namespace quor::stores
