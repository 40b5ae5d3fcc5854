#include "stores/memory_stats.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "stores/store_db.hpp"

namespace quor::stores {

namespace {

// A count that never fails its command: an unreadable table counts 0.
std::int64_t count_or_zero(core::Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return 0;
  auto row = stmt->step();
  if (!row || !*row || stmt->column_is_null(0)) return 0;
  return stmt->column_int64(0);
}

}  // namespace

core::Result<MemoryStats> memory_get_stats(MemoryStore& store) {
  auto db = QUOR_TRY(store.db());
  MemoryStats stats;
  stats.interaction_count = count_or_zero(*db, "SELECT COUNT(*) FROM interactions");
  stats.memory_count = count_or_zero(*db, "SELECT COUNT(*) FROM memories");

  if (auto stmt = db->prepare("SELECT timestamp FROM interactions ORDER BY id DESC LIMIT 1")) {
    auto row = stmt->step();
    if (row && *row) stats.last_interaction = column_utf8(*stmt, 0).value_or(stats.last_interaction);
  }

  auto stmt = QUOR_TRY(db->prepare("SELECT category, COUNT(*) FROM memories GROUP BY category"));
  for (;;) {
    if (!QUOR_TRY(stmt.step())) break;
    auto category = column_utf8(stmt, 0);
    if (!category) continue;
    stats.categories[*category] = stmt.column_int64(1);
  }
  return stats;
}

core::Status memory_record_interaction(MemoryStore& store) {
  auto db = QUOR_TRY(store.db());
  QUOR_TRY_PREFIX("Interaction log error: ", db->run("INSERT INTO interactions DEFAULT VALUES", {}));
  return {};
}

core::Result<double> memory_get_accuracy(MemoryStore& store) {
  auto db = QUOR_TRY(store.db());
  const auto corrections = count_or_zero(*db, "SELECT COUNT(*) FROM corrections");
  const auto interactions = count_or_zero(*db, "SELECT COUNT(*) FROM interactions");
  if (interactions == 0) return 1.0;
  const double accuracy = 1.0 - static_cast<double>(corrections) / static_cast<double>(interactions);
  return std::clamp(accuracy, 0.0, 1.0);
}

core::Result<std::vector<DayActivity>> memory_get_timeline(MemoryStore& store, std::optional<std::int64_t> days) {
  auto db = QUOR_TRY(store.db());
  // A negative count gives "--3 days", which SQLite rejects: datetime() is NULL and nothing matches.
  const std::string modifier = "-" + std::to_string(days.value_or(14)) + " days";

  struct Query {
    const char* sql;
    std::int64_t DayActivity::*member;
  };
  static const Query queries[] = {
      {"SELECT date(timestamp) as day, COUNT(*) as interactions FROM interactions "
       "WHERE timestamp >= datetime('now', ?1) GROUP BY day ORDER BY day",
       &DayActivity::interactions},
      {"SELECT date(timestamp) as day, COUNT(*) as learnings FROM learnings_log "
       "WHERE timestamp >= datetime('now', ?1) AND action = 'save' GROUP BY day ORDER BY day",
       &DayActivity::learnings},
      {"SELECT date(timestamp) as day, COUNT(*) as corrections FROM corrections "
       "WHERE timestamp >= datetime('now', ?1) GROUP BY day ORDER BY day",
       &DayActivity::corrections},
  };

  std::map<std::string, DayActivity> by_day;
  for (const auto& q : queries) {
    auto stmt = QUOR_TRY(db->prepare(q.sql));
    QUOR_TRY(stmt.bind(1, modifier));
    for (;;) {
      if (!QUOR_TRY(stmt.step())) break;
      // date() of a text that is no time stamp is NULL: such rows have no day.
      auto read_day = column_utf8(stmt, 0);
      if (!read_day) continue;
      const std::string day = *read_day;
      auto [it, fresh] = by_day.try_emplace(day);
      if (fresh) it->second.date = day;
      it->second.*q.member = stmt.column_int64(1);
    }
  }
  std::vector<DayActivity> out;
  out.reserve(by_day.size());
  for (auto& [day, entry] : by_day) out.push_back(std::move(entry));
  return out;
}

}  // namespace quor::stores
