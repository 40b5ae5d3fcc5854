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

core::Result<json> memory_get_stats(MemoryStore& store) {
  auto db = QUOR_TRY(store.db());
  const std::int64_t interactions = count_or_zero(*db, "SELECT COUNT(*) FROM interactions");
  const std::int64_t memories = count_or_zero(*db, "SELECT COUNT(*) FROM memories");

  std::string last = "never";
  if (auto stmt = db->prepare("SELECT timestamp FROM interactions ORDER BY id DESC LIMIT 1")) {
    auto row = stmt->step();
    if (row && *row) last = column_utf8(*stmt, 0).value_or(last);
  }

  auto stmt = QUOR_TRY(db->prepare("SELECT category, COUNT(*) FROM memories GROUP BY category"));
  json categories = json::object();
  for (;;) {
    if (!QUOR_TRY(stmt.step())) break;
    auto category = column_utf8(stmt, 0);
    if (!category) continue;
    categories[*category] = stmt.column_int64(1);
  }
  return json{{"categories", std::move(categories)},
              {"interactionCount", interactions},
              {"lastInteraction", last},
              {"memoryCount", memories}};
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

core::Result<json> memory_get_timeline(MemoryStore& store, std::optional<std::int64_t> days) {
  auto db = QUOR_TRY(store.db());
  // A negative count gives "--3 days", which SQLite rejects: datetime() is NULL and nothing matches.
  const std::string modifier = "-" + std::to_string(days.value_or(14)) + " days";

  struct Query {
    const char* sql;
    const char* member;
  };
  static const Query queries[] = {
      {"SELECT date(timestamp) as day, COUNT(*) as interactions FROM interactions "
       "WHERE timestamp >= datetime('now', ?1) GROUP BY day ORDER BY day",
       "interactions"},
      {"SELECT date(timestamp) as day, COUNT(*) as learnings FROM learnings_log "
       "WHERE timestamp >= datetime('now', ?1) AND action = 'save' GROUP BY day ORDER BY day",
       "learnings"},
      {"SELECT date(timestamp) as day, COUNT(*) as corrections FROM corrections "
       "WHERE timestamp >= datetime('now', ?1) GROUP BY day ORDER BY day",
       "corrections"},
  };

  std::map<std::string, json> by_day;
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
      if (fresh) it->second = json{{"corrections", 0}, {"date", day}, {"interactions", 0}, {"learnings", 0}};
      it->second[q.member] = stmt.column_int64(1);
    }
  }
  json out = json::array();
  for (auto& [day, entry] : by_day) out.push_back(std::move(entry));
  return out;
}

}  // namespace quor::stores
