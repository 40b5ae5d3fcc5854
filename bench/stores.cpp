// Store commands through the dispatcher against the same query run directly with libsqlite3:
// memory_read and conversations_list over 10,000 rows, medians of alternating rounds.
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

constexpr int kRows = 10000;
constexpr int kRounds = 15;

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

void fill(const fs::path& quor) {
  sqlite3* db = nullptr;
  sqlite3_open((quor / "memory.db").c_str(), &db);
  exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO memories (category, content) VALUES (?1, ?2)", -1, &st, nullptr);
  for (int i = 0; i < kRows; ++i) {
    std::string cat = "cat" + std::to_string(i % 10), content = "memory number " + std::to_string(i);
    sqlite3_bind_text(st, 1, cat.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, content.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  exec(db, "COMMIT");
  sqlite3_close(db);

  sqlite3_open((quor / "conversations.db").c_str(), &db);
  exec(db, "BEGIN");
  sqlite3_prepare_v2(db,
                     "INSERT INTO conversations (id, title, messages, created_at, updated_at) VALUES (?1, ?2, '[]', "
                     "'2026-12-15T10:00:00+00:00', ?3)",
                     -1, &st, nullptr);
  for (int i = 0; i < kRows; ++i) {
    std::string id = "c" + std::to_string(i), title = "Conversation " + std::to_string(i);
    char updated[64];
    std::snprintf(updated, sizeof updated, "2026-12-15T10:%02d:%02d.%03d+00:00", (i / 60) % 60, i % 60, i % 1000);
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

// Through the dispatcher, including the encoding of the answer as the page receives it.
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

}  // namespace

int main() {
  char home[] = "/tmp/quor-bench-stores-XXXXXX";
  if (!mkdtemp(home)) return 2;
  setenv("HOME", home, 1);
  const fs::path quor = fs::path(home) / ".quor";
  if (!stores::memory_init() || !stores::conversations_init()) return 2;
  fill(quor);

  core::StateRegistry states;
  core::Runtime runtime(1, 1);
  app::Dispatcher dispatcher(stores::stores_commands(), states, runtime);

  struct Case {
    const char* command;
    fs::path file;
    const char* sql;
  } cases[] = {
      {"memory_read", quor / "memory.db", "SELECT category, content FROM memories ORDER BY category, created_at DESC"},
      {"conversations_list", quor / "conversations.db",
       "SELECT id, title, created_at, updated_at FROM conversations ORDER BY updated_at DESC"},
  };
  for (const auto& c : cases) {
    std::vector<double> through, plain;
    for (int r = 0; r < kRounds; ++r) {
      plain.push_back(millis([&] { direct(c.file, c.sql); }));
      through.push_back(millis([&] { dispatched(dispatcher, c.command); }));
    }
    double d = median(plain), t = median(through);
    std::printf("%-20s %d rows: dispatcher %.2f ms, direct query %.2f ms, ratio %.2f (goal: at most 1.5)\n", c.command,
                kRows, t, d, t / d);
  }
  fs::remove_all(home);
  return 0;
}
