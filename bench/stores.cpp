// Store reads through the dispatcher (answer text included, appended to a kept buffer as the
// shells write it) against three baselines run on the same file in the same rounds:
//   sqlite3 -json    the baseline a user would pick and the one the goal is measured against: the
//                    command-line shell started once and kept open on the file, answering the same
//                    query in its JSON mode through a pipe
//   json functions   one warm connection in this process, the same query with SQLite's own JSON
//                    functions building the same text (checked to be byte for byte the answer)
//   re-opened        the same query opening the file on every call and reading every cell into
//                    strings (it pays for the open, so it flatters the command)
// The sides take turns in an order that rotates from round to round; each figure is the median of
// five rounds' ratios with their spread (highest minus lowest). memory_read and conversations_list
// at 1,000, 10,000 and 100,000 rows, the conversations holding message texts of a real size (so a
// list that reads the table walks past them), and memory_read with as many categories as rows,
// which must grow linearly.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine_load.hpp"
#include "smoke_size.hpp"
#include "core/home.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "main/dispatcher.hpp"
#include "stores/commands.hpp"
#include "stores/conversations.hpp"
#include "stores/memory.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace quor;

namespace {

const int kRuns = quor::bench::sized(5, 1);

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

// A conversation's messages as the page saves them: a few turns, some hundred bytes to a few KB.
std::string messages_text(int i) {
  std::string out = "[";
  const int turns = 2 + i % 5;
  for (int t = 0; t < turns; ++t) {
    if (t) out += ',';
    out += t % 2 ? "{\"role\":\"assistant\",\"content\":\"" : "{\"role\":\"user\",\"content\":\"";
    const int words = 20 + (i * 7 + t * 13) % 60;
    for (int w = 0; w < words; ++w) out += w ? " word" : "word";
    out += "\",\"timestamp\":\"2026-12-15T10:00:00.000Z\"}";
  }
  out += ']';
  return out;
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
                     "INSERT INTO conversations (id, title, messages, created_at, updated_at) VALUES (?1, ?2, ?4, "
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
    const std::string messages = messages_text(i);
    sqlite3_bind_text(st, 4, messages.c_str(), -1, SQLITE_TRANSIENT);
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

// The command-line shell a user would pick, started once and kept open on the file: the same
// query answered in its JSON mode, read back through a pipe into a kept buffer. A second query
// after it marks the end of the answer.
class CliJson {
 public:
  CliJson(const fs::path& file, const char* sql) : query_(std::string(sql) + ";\n" + kMark + "\n") {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) std::exit(2);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    posix_spawn_file_actions_addclose(&fa, to[1]);
    posix_spawn_file_actions_addclose(&fa, from[0]);
    std::string path = file.string();
    char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-json"), path.data(), nullptr};
    if (posix_spawnp(&pid_, "sqlite3", &fa, nullptr, argv, environ) != 0) {
      std::fprintf(stderr, "cannot start sqlite3\n");
      std::exit(2);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(to[0]);
    close(from[1]);
    in_ = to[1];
    out_ = from[0];
    run();  // the file opened and its schema read before anything is timed
  }
  ~CliJson() {
    close(in_);
    close(out_);
    int status;
    waitpid(pid_, &status, 0);
  }
  const std::string& run() {
    text_.clear();
    for (std::size_t off = 0; off < query_.size();) {
      ssize_t n = write(in_, query_.data() + off, query_.size() - off);
      if (n <= 0) std::exit(2);
      off += static_cast<std::size_t>(n);
    }
    static const std::string end = "[{\"quor_done\":1}]\n";
    char chunk[65536];
    while (text_.size() < end.size() || text_.compare(text_.size() - end.size(), end.size(), end) != 0) {
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        std::fprintf(stderr, "sqlite3 closed its output\n");
        std::exit(2);
      }
      text_.append(chunk, static_cast<std::size_t>(n));
    }
    return text_;
  }

 private:
  static constexpr const char* kMark = "SELECT 1 AS quor_done;";
  std::string query_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string text_;
};

// One connection kept open and one statement kept prepared: the query with SQLite building the
// JSON text itself, copied out of the statement into a kept buffer.
class WarmJson {
 public:
  WarmJson(const fs::path& file, const char* sql) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, sql, -1, &st_, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db_));
      std::exit(2);
    }
  }
  ~WarmJson() {
    sqlite3_finalize(st_);
    sqlite3_close(db_);
  }
  const std::string& run() {
    text_.clear();
    if (sqlite3_step(st_) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st_, 0));
      text_.append(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, 0)));
    }
    sqlite3_reset(st_);
    return text_;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  std::string text_;
};

// Through the dispatcher, including the answer's text as the shells write it: appended to a
// buffer they keep from line to line, the answer's room handed back to their answer buffer.
const std::string& dispatched(app::Dispatcher& dispatcher, const std::string& name) {
  static std::string line;
  static core::AnswerBuffer answers;
  line.clear();
  shell::Call call;
  call.name = name;
  call.payload = json::object();
  call.answer_buffer = &answers;
  call.reply = [&](shell::Answer a) {
    if (!a) return;
    a->append_to(line);
    answers.give_back(std::move(*a));
  };
  dispatcher.dispatch(std::move(call));
  return line;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figure {
  double ratio, spread, through_ms, base_ms;
};

Figure figure(const std::vector<double>& through, const std::vector<double>& base) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < through.size(); ++i) ratios.push_back(through[i] / base[i]);
  auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  return {median(ratios), *hi - *lo, median(through), median(base)};
}

struct Figures {
  Figure cli, warm, reopened;
  bool same_bytes;
};

// The four sides in each round, in an order that rotates from round to round.
Figures compare(app::Dispatcher& dispatcher, const char* command, const fs::path& file, const char* sql,
                const char* json_sql) {
  CliJson cli(file, sql);
  WarmJson warm(file, json_sql);
  const bool same = dispatched(dispatcher, command) == warm.run();
  std::vector<double> through, cli_ms, warm_ms, reopened_ms;
  const std::function<void()> sides[] = {
      [&] { through.push_back(millis([&] { dispatched(dispatcher, command); })); },
      [&] { cli_ms.push_back(millis([&] { cli.run(); })); },
      [&] { warm_ms.push_back(millis([&] { warm.run(); })); },
      [&] { reopened_ms.push_back(millis([&] { direct(file, sql); })); },
  };
  constexpr int kSides = sizeof sides / sizeof sides[0];
  for (int r = 0; r < kRuns; ++r)
    for (int k = 0; k < kSides; ++k) sides[(r + k) % kSides]();
  return {figure(through, cli_ms), figure(through, warm_ms), figure(through, reopened_ms), same};
}

void report(const char* command, int rows, const char* shape, const Figures& f) {
  std::printf("%-18s %6d rows%-20s dispatcher %7.2f ms | sqlite3 -json %7.2f ms, ratio %.2f (spread %.2f) | json "
              "functions %7.2f ms, ratio %.2f (spread %.2f) | re-opened %7.2f ms, ratio %.2f (spread %.2f)%s\n",
              command, rows, shape, f.cli.through_ms, f.cli.base_ms, f.cli.ratio, f.cli.spread, f.warm.base_ms,
              f.warm.ratio, f.warm.spread, f.reopened.base_ms, f.reopened.ratio, f.reopened.spread,
              f.same_bytes ? "" : "  [answers differ from the json functions' text]");
}

}  // namespace

int main() {
  const quor::bench::MachineLoad load;
  char home[] = "/tmp/quor-bench-stores-XXXXXX";
  if (!mkdtemp(home)) return 2;
  const fs::path quor = core::data_dir_in(home);
  auto memory = std::make_shared<stores::MemoryStore>(quor);
  auto conversations = std::make_shared<stores::ConversationStore>(quor);
  if (!stores::memory_init(*memory) || !stores::conversations_init(*conversations)) return 2;

  core::StateRegistry states;
  states.add(memory);
  states.add(conversations);
  core::Runtime runtime(1, 1);
  app::Dispatcher dispatcher(stores::stores_commands(), states, runtime);
  const char* memory_sql = "SELECT category, content FROM memories ORDER BY category, created_at DESC, id DESC";
  const char* conversations_sql = "SELECT id, title, created_at, updated_at FROM conversations ORDER BY updated_at DESC, rowid";
  // The same queries with SQLite writing the answers' text: categories as keys in ascending
  // order, each with its contents newest first; conversations as objects with sorted keys.
  const char* memory_json =
      "SELECT json_group_object(category, json(contents)) FROM (SELECT category, json_group_array(content) AS "
      "contents FROM (SELECT category, content FROM memories ORDER BY category, created_at DESC, id DESC) GROUP BY category)";
  const char* conversations_json =
      "SELECT json_group_array(json_object('createdAt', created_at, 'id', id, 'title', title, 'updatedAt', "
      "updated_at)) FROM (SELECT id, title, created_at, updated_at FROM conversations ORDER BY updated_at DESC, rowid)";

  std::printf("median ratio of %d rounds, the four sides taking turns\n", kRuns);
  // The goal is read at the middle size; the largest shows whether a read grows linearly.
  const int small = quor::bench::sized(1000, 20), middle = quor::bench::sized(10000, 100),
            large = quor::bench::sized(100000, 500);
  Figures memory_10k{}, conversations_10k{};
  for (int rows : {small, middle, large}) {
    fill(quor, rows, 10);
    const Figures m = compare(dispatcher, "memory_read", quor / "memory.db", memory_sql, memory_json);
    report("memory_read", rows, ", 10 categories:", m);
    const Figures c = compare(dispatcher, "conversations_list", quor / "conversations.db", conversations_sql,
                              conversations_json);
    report("conversations_list", rows, ":", c);
    if (rows == middle) memory_10k = m, conversations_10k = c;
  }
  double distinct_10k = 0, distinct_100k = 0;
  for (int rows : {middle, large}) {
    fill(quor, rows, rows);
    const Figures m = compare(dispatcher, "memory_read", quor / "memory.db", memory_sql, memory_json);
    report("memory_read", rows, ", a category each:", m);
    (rows == middle ? distinct_10k : distinct_100k) = m.cli.through_ms;
  }
  std::printf("memory_read, a category each: %d rows take %.1fx the time of %d (goal: at most %d)\n", large,
              distinct_100k / distinct_10k, middle, large / middle + 5);
  fs::remove_all(home);
  std::printf("ratio to sqlite3 -json at %d rows: memory_read %.2f (spread %.2f), conversations_list %.2f "
              "(spread %.2f); goal: at most 1.5\n",
              middle, memory_10k.cli.ratio, memory_10k.cli.spread, conversations_10k.cli.ratio, conversations_10k.cli.spread);
  return 0;
}
