// Store reads through the dispatcher (answer text included, as the shells write it) against the
// same query run directly with libsqlite3, opening the file and reading every cell into strings.
// The two sides alternate within each run; each figure is the median of five runs' ratios with
// their spread (highest minus lowest). memory_read and conversations_list at 1,000, 10,000 and
// 100,000 rows, and memory_read with as many categories as rows, which must grow linearly.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "main/dispatcher.hpp"
#include "stores/commands.hpp"
#include "stores/conversations.hpp"
#include "stores/memory.hpp"

namespace fs = std::filesystem;
using namespace quor;

namespace {

constexpr int kRuns = 5;

double millis(const std::function<void()>& work) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    std::exit(2);
  }
}

// `rows` memories spread over `categories` categories, and `rows` conversations.
void fill(const fs::path& quor, int rows, int categories) {
  sqlite3* db = nullptr;
  sqlite3_open((quor / "memory.db").c_str(), &db);
  exec(db, "BEGIN; DELETE FROM memories;");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO memories (category, content) VALUES (?1, ?2)", -1, &st, nullptr);
  for (int i = 0; i < rows; ++i) {
    std::string cat = "cat" + std::to_string(i % categories), content = "memory number " + std::to_string(i);
    sqlite3_bind_text(st, 1, cat.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, content.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  exec(db, "COMMIT");
  sqlite3_close(db);

  sqlite3_open((quor / "conversations.db").c_str(), &db);
  exec(db, "BEGIN; DELETE FROM conversations;");
  sqlite3_prepare_v2(db,
                     "INSERT INTO conversations (id, title, messages, created_at, updated_at) VALUES (?1, ?2, '[]', "
                     "'2026-12-15T10:00:00+00:00', ?3)",
                     -1, &st, nullptr);
  for (int i = 0; i < rows; ++i) {
    std::string id = "c" + std::to_string(i), title = "Conversation " + std::to_string(i);
    char updated[64];
    std::snprintf(updated, sizeof updated, "2026-12-15T%02d:%02d:%02d.%03d+00:00", (i / 3600) % 24, (i / 60) % 60,
                  i % 60, i % 1000);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, updated, -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  exec(db, "COMMIT");
  sqlite3_close(db);
}

// The same statement read straight into strings: opening the file and stepping every row.
std::size_t direct(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  std::vector<std::string> cells;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const unsigned char* t = sqlite3_column_text(st, c);
      cells.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return cells.size();
}

// Through the dispatcher, including the answer's text as the shells write it.
std::size_t dispatched(app::Dispatcher& dispatcher, const std::string& name) {
  std::size_t size = 0;
  shell::Call call;
  call.name = name;
  call.payload = json::object();
  call.reply = [&](shell::Answer a) { size = a ? a->dump().size() : 0; };
  dispatcher.dispatch(std::move(call));
  return size;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figure {
  double ratio, spread, through_ms, direct_ms;
};

Figure compare(app::Dispatcher& dispatcher, const char* command, const fs::path& file, const char* sql) {
  std::vector<double> ratios, through, plain;
  for (int r = 0; r < kRuns; ++r) {
    double d, t;
    if (r % 2 == 0) {
      d = millis([&] { direct(file, sql); });
      t = millis([&] { dispatched(dispatcher, command); });
    } else {
      t = millis([&] { dispatched(dispatcher, command); });
      d = millis([&] { direct(file, sql); });
    }
    plain.push_back(d);
    through.push_back(t);
    ratios.push_back(t / d);
  }
  auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  return {median(ratios), *hi - *lo, median(through), median(plain)};
}

void report(const char* command, int rows, const char* shape, const Figure& f) {
  std::printf("%-20s %7d rows%-22s dispatcher %8.2f ms, direct query %8.2f ms, ratio %.2f (spread %.2f)\n", command,
              rows, shape, f.through_ms, f.direct_ms, f.ratio, f.spread);
}

}  // namespace

int main() {
  char home[] = "/tmp/quor-bench-stores-XXXXXX";
  if (!mkdtemp(home)) return 2;
  setenv("HOME", home, 1);
  const fs::path quor = fs::path(home) / ".quor";
  if (!stores::memory_init() || !stores::conversations_init()) return 2;

  core::StateRegistry states;
  core::Runtime runtime(1, 1);
  app::Dispatcher dispatcher(stores::stores_commands(), states, runtime);
  const char* memory_sql = "SELECT category, content FROM memories ORDER BY category, created_at DESC";
  const char* conversations_sql = "SELECT id, title, created_at, updated_at FROM conversations ORDER BY updated_at DESC";

  std::printf("median ratio of %d runs, the two sides alternating\n", kRuns);
  Figure memory_10k{}, conversations_10k{};
  for (int rows : {1000, 10000, 100000}) {
    fill(quor, rows, 10);
    const Figure m = compare(dispatcher, "memory_read", quor / "memory.db", memory_sql);
    report("memory_read", rows, ", 10 categories:", m);
    const Figure c = compare(dispatcher, "conversations_list", quor / "conversations.db", conversations_sql);
    report("conversations_list", rows, ":", c);
    if (rows == 10000) memory_10k = m, conversations_10k = c;
  }
  double distinct_10k = 0, distinct_100k = 0;
  for (int rows : {10000, 100000}) {
    fill(quor, rows, rows);
    const Figure m = compare(dispatcher, "memory_read", quor / "memory.db", memory_sql);
    report("memory_read", rows, ", a category each:", m);
    (rows == 10000 ? distinct_10k : distinct_100k) = m.through_ms;
  }
  std::printf("memory_read, a category each: 100,000 rows take %.1fx the time of 10,000 (goal: at most 15)\n",
              distinct_100k / distinct_10k);
  fs::remove_all(home);
  std::printf("ratio at 10,000 rows: memory_read %.2f (spread %.2f), conversations_list %.2f (spread %.2f); goal: at most 1.5\n",
              memory_10k.ratio, memory_10k.spread, conversations_10k.ratio, conversations_10k.spread);
  return 0;
}
