#pragma once
// What the observer keeps in ~/.quor/memory.db: one row per glance summary the page writes back,
// and how often each application was seen per local hour and weekday.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/data_db.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"
#include "core/time.hpp"

namespace quor::observer {

inline constexpr std::uint32_t kDefaultResolution = 480;
inline constexpr std::uint32_t kDefaultRecentLimit = 10;

struct Observation {
  std::string timestamp;
  std::string app;
  std::optional<std::string> url;
  std::string summary;
  std::int32_t resolution = 0;
  std::optional<std::string> tags;
};

struct AppPattern {
  std::string app;
  std::int32_t hour = 0;
  std::int32_t day_of_week = 0;  // Monday 0 .. Sunday 6
  std::int32_t frequency = 0;
};

// Keys sorted by name, as the page reads them.
QUOR_RECORD_FORM(Observation, core::field("app", &R::app), core::field("resolution", &R::resolution),
                 core::field("summary", &R::summary), core::field("tags", &R::tags),
                 core::field("timestamp", &R::timestamp), core::field("url", &R::url))
QUOR_RECORD_FORM(AppPattern, core::field("app", &R::app), core::field("dayOfWeek", &R::day_of_week),
                 core::field("frequency", &R::frequency), core::field("hour", &R::hour))
ordered_json to_json(const Observation& o);
ordered_json to_json(const AppPattern& p);

// The observations' file, ~/.quor/memory.db, and the connection it keeps. The memory store keeps
// a connection of its own to the same file; SQLite's file locks and busy wait order the two.
class Store {
 public:
  // `data_dir` (~/.quor) empty: there is no home directory.
  explicit Store(const std::filesystem::path& data_dir);

  // Fails with "No home dir" or SQLite's message alone. The data folder is start-up's to make.
  core::Result<core::DataDb::Lease> db() { return db_.lease(); }

 private:
  core::DataDb db_;
};

// Creates both tables and their indexes when missing: "Observer DB init: <cause>", or the cause
// alone when the database cannot be opened.
core::Status init_observer_tables(Store& store);

// Stores one summary, counts its application's pattern for the local hour and weekday of `clock`,
// then keeps the newest 2000 rows of the last 30 days. Answers "stored".
core::Result<std::string> observer_store(Store& store, const std::string& app, const std::optional<std::string>& url,
                                         const std::string& summary, std::optional<std::uint32_t> resolution,
                                         const std::optional<std::string>& tags,
                                         const core::Clock& clock = core::system_clock());

// Newest first; rows that cannot be read are skipped.
core::Result<std::vector<Observation>> observer_recent(Store& store, std::optional<std::uint32_t> limit);
// The 50 most frequent patterns.
core::Result<std::vector<AppPattern>> observer_patterns(Store& store);

}  // namespace quor::observer
