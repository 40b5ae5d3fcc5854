// The program gives back what a large request line took, and refuses a line past the limit
// without keeping it: its resident memory after such lines is within a few megabytes of what it
// was before them, through the real program.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "headless_child.hpp"
#include "shell/request_line.hpp"
#include "testkit.hpp"

namespace quor {
namespace {

// Room kept for good by one of the lines below would be 8 MB or more; a few MB of margin for the
// rest (the allocator's own bookkeeping, a thread's first stack pages).
constexpr long kMarginKib = 4 * 1024;

// An array of `count` ones: its tree takes many times the size of its text.
std::string ones(std::size_t count) {
  std::string text = "[";
  text.reserve(2 * count + 1);
  for (std::size_t i = 0; i < count; ++i) text.append(i ? ",1" : "1");
  return text + "]";
}

std::string line_of(const std::string& id, const std::string& cmd, const std::string& args) {
  return "{\"id\":" + id + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}";
}

// The child's resident memory once it is below `bound` KiB, or as it is when the deadline passes:
// a task frees its arguments a moment after its answer has gone.
long resident_once_below(testkit::HeadlessChild& app, long bound) {
  const auto deadline = testkit::deadline_in(std::chrono::seconds(10));
  long now = app.resident_kib();
  while (now >= bound && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = app.resident_kib();
  }
  return now;
}

// The next answer line, parsed; a discarded value when none comes.
json next_answer(testkit::HeadlessChild& app) {
  auto line = app.next_line(std::chrono::seconds(120));
  return line ? json::parse(*line, nullptr, false) : json(json::value_t::discarded);
}

TEST(RequestMemory, TheRoomOfALargeLineIsGivenBackAfterIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators hold freed memory back on purpose";
#endif
  constexpr std::size_t kLarge = 8 * 1024 * 1024;
  const std::string text = json(std::string(kLarge, 'x')).dump();
  struct Case {
    const char* what;
    std::string small, large;
  } cases[] = {
      // Read in one pass, its text kept as the arguments' text, by a command run on the loop.
      {"a memory_save of 8 MB", line_of("1", "memory_save", R"({"category":"c","content":"x"})"),
       line_of("1", "memory_save", "{\"category\":\"c\",\"content\":" + text + "}")},
      // Parsed into a tree of millions of values, for a name no row has.
      {"an unknown command with an array of 7 million ones", line_of("1", "no_such_command", "[1]"),
       line_of("1", "no_such_command", ones(7'000'000))},
      // Handed to a task on another thread with its arguments.
      {"a word_count of 8 MB", line_of("1", "word_count", R"({"text":"a b"})"),
       line_of("1", "word_count", "{\"text\":" + text + "}")},
  };
  for (const auto& c : cases) {
    ASSERT_LT(c.large.size(), shell::kRequestLineLimit) << c.what;
    testkit::TempHome home;
    testkit::HeadlessChild app;
    ASSERT_TRUE(app.started()) << c.what;
    // Once with small arguments first, so that what the command sets up once is not counted.
    ASSERT_TRUE(app.send(c.small)) << c.what;
    ASSERT_FALSE(next_answer(app).is_discarded()) << c.what;
    const long before = app.resident_kib();
    ASSERT_GT(before, 0) << c.what;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(app.send(c.large)) << c.what;
      const json answer = next_answer(app);
      ASSERT_TRUE(answer.is_object()) << c.what;
      EXPECT_EQ(answer["id"], 1) << c.what;
    }
    const long after = resident_once_below(app, before + kMarginKib);
    EXPECT_LT(after - before, kMarginKib) << c.what << ": before " << before << " KiB, after " << after << " KiB";
    EXPECT_EQ(app.finish(), 0) << c.what;
  }
}

TEST(RequestMemory, ALinePastTheLimitIsRefusedWithoutKeepingIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators hold freed memory back on purpose";
#endif
  const std::string refusal_of = "invalid request: the line is ";
  const std::string limit = " bytes long, past the limit of " + std::to_string(shell::kRequestLineLimit) + " bytes";
  const std::string array = ones(32'000'000);  // 64 MB
  std::string edge = line_of("\"edge\"", "memory_save", R"({"category":"c","content":""})");
  edge.insert(edge.size() - 3, std::string(shell::kRequestLineLimit + 1 - edge.size(), 'x'));
  struct Case {
    const char* what;
    std::string line;
    json id;
  } cases[] = {
      {"the id first", line_of("424242", "no_such_command", array), 424242},
      {"the id after the arguments", "{\"cmd\":\"no_such_command\",\"args\":" + array + ",\"id\":5}", nullptr},
      {"one byte past the limit", edge, "edge"},
  };
  testkit::TempHome home;
  testkit::HeadlessChild app;
  ASSERT_TRUE(app.started());
  auto small = app.call("no_such_command", json::object());
  ASSERT_TRUE(small);
  const long before = app.resident_kib();
  ASSERT_GT(before, 0);
  for (const auto& c : cases) {
    ASSERT_TRUE(app.send(c.line)) << c.what;
    const json answer = next_answer(app);
    ASSERT_TRUE(answer.is_object()) << c.what;
    EXPECT_EQ(answer["id"], c.id) << c.what;
    EXPECT_EQ(answer["error"], refusal_of + std::to_string(c.line.size()) + limit) << c.what;
    // Serving goes on.
    auto next = app.call("memory_get_stats", json::object());
    ASSERT_TRUE(next && next->contains("ok")) << c.what;
  }
  const long after = resident_once_below(app, before + kMarginKib);
  EXPECT_LT(after - before, kMarginKib) << "before " << before << " KiB, after " << after << " KiB";
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace quor
