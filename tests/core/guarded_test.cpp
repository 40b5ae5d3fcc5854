#include "core/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace quor::core {
namespace {

TEST(Guarded, ThrowingHolderPoisonsLaterLocksButNotThePoisonReader) {
  Guarded<std::vector<int>> shared(std::vector<int>{1, 2});
  auto size = shared.with([](std::vector<int>& v) { return v.size(); });
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 2u);

  EXPECT_THROW(shared.with([](std::vector<int>& v) {
    v.push_back(3);
    throw std::runtime_error("task failed");
  }),
               std::runtime_error);
  EXPECT_TRUE(shared.poisoned());

  auto later = shared.with([](std::vector<int>& v) { return v.size(); });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "poisoned lock: another task failed inside");
  auto later_void = shared.with([](std::vector<int>&) {});
  ASSERT_FALSE(later_void);
  EXPECT_EQ(later_void.error(), kPoisonedLock);

  // The background runner reads on through the mark and sees what the failed holder left.
  auto seen = shared.with_ignoring_poison([](std::vector<int>& v) { return v; });
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  shared.with_ignoring_poison([](std::vector<int>& v) { v.clear(); });
  EXPECT_TRUE(shared.poisoned());
  EXPECT_FALSE(shared.with([](std::vector<int>& v) { return v.empty(); }));
}

TEST(Guarded, SerialisesConcurrentHolders) {
  Guarded<long> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) ASSERT_TRUE(counter.with([](long& c) { ++c; }));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.with([](long& c) { return c; }).value(), 80000);
  EXPECT_FALSE(counter.poisoned());
}

}  // namespace
}  // namespace quor::core
