#pragma once
// Read-only summaries of memory.db for the improvement panel.
#include <cstdint>
#include <optional>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace quor::stores {

// {categories: {name: count}, interactionCount, lastInteraction ("never" without rows), memoryCount}
core::Result<json> memory_get_stats();
// 1 - corrections / interactions, clamped to [0, 1]; 1.0 without interactions.
core::Result<double> memory_get_accuracy();
// [{corrections, date, interactions, learnings}] per UTC day of the last `days` (default 14), oldest first.
core::Result<json> memory_get_timeline(std::optional<std::int64_t> days);

}  // namespace quor::stores
