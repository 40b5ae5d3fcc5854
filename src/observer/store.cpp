#include "observer/store.hpp"

#include <ctime>
#include <limits>

#include "core/sqlite.hpp"
#include "core/text.hpp"

namespace quor::observer {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSchema = R"(CREATE TABLE IF NOT EXISTS observations (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            timestamp TEXT NOT NULL DEFAULT (datetime('now')),
            app TEXT NOT NULL,
            url TEXT,
            summary TEXT NOT NULL,
            resolution INTEGER NOT NULL DEFAULT 480,
            tags TEXT
        );
        CREATE INDEX IF NOT EXISTS idx_obs_ts ON observations(timestamp);
        CREATE INDEX IF NOT EXISTS idx_obs_app ON observations(app);
        CREATE TABLE IF NOT EXISTS app_patterns (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            app TEXT NOT NULL,
            hour INTEGER NOT NULL,
            day_of_week INTEGER NOT NULL,
            frequency INTEGER NOT NULL DEFAULT 1,
            last_seen TEXT NOT NULL DEFAULT (datetime('now')),
            UNIQUE(app, hour, day_of_week)
        );)";

constexpr const char* kInsert =
    "INSERT INTO observations (app, url, summary, resolution, tags) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kCountPattern =
    "INSERT INTO app_patterns (app, hour, day_of_week, frequency, last_seen)\n"
    "         VALUES (?1, ?2, ?3, 1, datetime('now'))\n"
    "         ON CONFLICT(app, hour, day_of_week) DO UPDATE SET\n"
    "           frequency = frequency + 1,\n"
    "           last_seen = datetime('now')";
constexpr const char* kPruneByCount =
    "DELETE FROM observations WHERE id NOT IN (SELECT id FROM observations ORDER BY id DESC LIMIT 2000)";
constexpr const char* kPruneByAge = "DELETE FROM observations WHERE timestamp < datetime('now', '-30 days')";
constexpr const char* kRecent =
    "SELECT timestamp, app, url, summary, resolution, tags FROM observations ORDER BY id DESC LIMIT ?1";
constexpr const char* kPatterns =
    "SELECT app, hour, day_of_week, frequency FROM app_patterns ORDER BY frequency DESC LIMIT 50";

// The memory store's connection form; the database and ~/.quor are the memory store's to create.
core::Result<std::string> read_text(const core::Statement& stmt, int col) {
  auto value = stmt.read_text(col);
  if (!value || !core::is_valid_utf8(*value)) return core::fail("unreadable");
  return std::move(*value);
}

core::Result<std::optional<std::string>> read_optional_text(const core::Statement& stmt, int col) {
  auto value = stmt.read_optional_text(col);
  if (!value || (*value && !core::is_valid_utf8(**value))) return core::fail("unreadable");
  return std::move(*value);
}

core::Result<std::int32_t> read_i32(const core::Statement& stmt, int col) {
  auto value = stmt.read_int64(col);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())
    return core::fail("unreadable");
  return static_cast<std::int32_t>(*value);
}

core::Result<Observation> read_observation(const core::Statement& stmt) {
  Observation o;
  o.timestamp = QUOR_TRY(read_text(stmt, 0));
  o.app = QUOR_TRY(read_text(stmt, 1));
  o.url = QUOR_TRY(read_optional_text(stmt, 2));
  o.summary = QUOR_TRY(read_text(stmt, 3));
  o.resolution = QUOR_TRY(read_i32(stmt, 4));
  o.tags = QUOR_TRY(read_optional_text(stmt, 5));
  return o;
}

core::Result<AppPattern> read_pattern(const core::Statement& stmt) {
  AppPattern p;
  p.app = QUOR_TRY(read_text(stmt, 0));
  p.hour = QUOR_TRY(read_i32(stmt, 1));
  p.day_of_week = QUOR_TRY(read_i32(stmt, 2));
  p.frequency = QUOR_TRY(read_i32(stmt, 3));
  return p;
}

template <class T, class Read>
core::Result<std::vector<T>> query(Store& store, const char* sql, const std::vector<core::SqlValue>& params,
                                   Read read) {
  auto db = QUOR_TRY(store.db());
  core::Statement stmt = QUOR_TRY(db->prepare(sql));
  QUOR_TRY(stmt.bind_all(params));
  std::vector<T> out;
  for (;;) {
    if (!QUOR_TRY(stmt.step())) break;
    if (auto item = read(stmt)) out.push_back(std::move(*item));
  }
  return out;
}

core::SqlValue optional_value(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  return *text;
}

}  // namespace

ordered_json to_json(const Observation& o) { return core::write_record(o); }

ordered_json to_json(const AppPattern& p) { return core::write_record(p); }

namespace {

core::DataDbOptions observations_db_options() {
  core::DataDbOptions options;
  options.file_name = "memory.db";
  options.no_home_text = "No home dir";
  options.make_folder = false;
  return options;
}

}  // namespace

Store::Store(const fs::path& data_dir) : db_(data_dir, observations_db_options()) {}

core::Status init_observer_tables(Store& store) {
  auto db = QUOR_TRY(store.db());
  if (auto made = db->exec(kSchema); !made) return core::fail("Observer DB init: " + made.error().message);
  return {};
}

core::Result<std::string> observer_store(Store& store, const std::string& app, const std::optional<std::string>& url,
                                         const std::string& summary, std::optional<std::uint32_t> resolution,
                                         const std::optional<std::string>& tags, const core::Clock& clock) {
  auto db = QUOR_TRY(store.db());
  const std::int64_t width = resolution.value_or(kDefaultResolution);
  QUOR_TRY(db->run(kInsert, {app, optional_value(url), summary, width, optional_value(tags)}));

  std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
  std::tm local{};
  localtime_r(&now, &local);
  const std::int64_t hour = local.tm_hour;
  const std::int64_t weekday = (local.tm_wday + 6) % 7;  // Monday first
  QUOR_TRY(db->run(kCountPattern, {app, hour, weekday}));

  // Pruning is housekeeping: the summary is stored whether or not it succeeds.
  (void)db->run(kPruneByCount);
  (void)db->run(kPruneByAge);
  return std::string("stored");
}

core::Result<std::vector<Observation>> observer_recent(Store& store, std::optional<std::uint32_t> limit) {
  return query<Observation>(store, kRecent, {static_cast<std::int64_t>(limit.value_or(kDefaultRecentLimit))}, read_observation);
}

core::Result<std::vector<AppPattern>> observer_patterns(Store& store) {
  return query<AppPattern>(store, kPatterns, {}, read_pattern);
}

}  // namespace quor::observer
