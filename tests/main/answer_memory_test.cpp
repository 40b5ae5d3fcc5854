// The program gives back what a large answer took: after answers of 8 MB its resident memory is
// within a few megabytes of what it was before them, through the real program.
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "headless_child.hpp"
#include "testkit.hpp"

namespace quor {
namespace {

TEST(AnswerMemory, ResidentMemoryComesBackAfterLargeAnswers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators hold freed memory back on purpose";
#endif
  constexpr std::size_t kLarge = 8 * 1024 * 1024;
  testkit::TempHome home;
  testkit::HeadlessChild app;
  ASSERT_TRUE(app.started());
  const json messages = json::array({{{"role", "user"}, {"content", std::string(kLarge, 'x')}}});
  auto saved = app.call("conversations_save", {{"id", "large"}, {"title", "Large"}, {"messages", messages.dump()},
                                               {"createdAt", "2026-01-01T00:00:00Z"}},
                        std::chrono::seconds(60));
  ASSERT_TRUE(saved && saved->contains("ok")) << (saved ? saved->dump().substr(0, 300) : "no answer");
  // The request's own room is the reader's; what is measured is the answers' alone.
  auto small = app.call("conversations_get", {{"id", "none"}});
  ASSERT_TRUE(small && small->contains("error"));
  const long before = app.resident_kib();
  ASSERT_GT(before, 0);

  for (int i = 0; i < 3; ++i) {
    auto large = app.call("conversations_get", {{"id", "large"}}, std::chrono::seconds(60));
    ASSERT_TRUE(large && large->contains("ok"));
    EXPECT_GT((*large)["ok"]["messages"].get<std::string>().size(), kLarge);
  }
  const long after = app.resident_kib();
  // One answer's room kept for good would be 8 MB or more; a few MB of margin for the rest.
  EXPECT_LT(after - before, 4 * 1024) << "before " << before << " KiB, after " << after << " KiB";
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace quor
