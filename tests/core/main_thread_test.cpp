#include "core/main_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quor::core {
namespace {

TEST(MainThread, OnlyTheMarkedThreadIsCurrent) {
  MainThread main;
  EXPECT_FALSE(main.is_current());  // no loop has started yet
  main.mark();
  EXPECT_TRUE(main.is_current());
  bool elsewhere = true;
  std::thread([&] { elsewhere = main.is_current(); }).join();
  EXPECT_FALSE(elsewhere);

  // A second shell's record is its own: marking it on another thread leaves the first alone.
  MainThread other;
  std::thread([&] { other.mark(); }).join();
  EXPECT_FALSE(other.is_current());
  EXPECT_TRUE(main.is_current());
}

TEST(MainThreadDeathTest, CheckStopsACallFromAnotherThreadAndNamesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MainThread main;
  main.mark();
  main.check("the tray menu");  // on the marked thread: goes on
  EXPECT_DEATH(std::thread([&] { main.check("the tray menu"); }).join(),
               "\\[Quor\\] the tray menu must run on the main thread");
  MainThread unstarted;
  EXPECT_DEATH(unstarted.check("a window operation"), "a window operation must run on the main thread");
}

}  // namespace
}  // namespace quor::core
