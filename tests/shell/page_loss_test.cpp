// What the window does at each loss of its web process: load the page again and tell it once, or,
// soon after a loss, show the still page instead; nothing more once the still page itself is lost.
#include "shell/page_loss.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using namespace quor::shell;
using namespace std::chrono_literals;

struct Loss {
  std::chrono::seconds at;  // after the first
  PageLossCause cause;
  bool still_page_shown;
  PageLossAction expected;
  std::optional<PageLossCause> told;  // what the page loaded after it is told
};

TEST(PageLossGuard, ReloadsOnceAndShowsTheStillPageForALossSoonAfter) {
  struct Case {
    const char* name;
    std::vector<Loss> losses;
  };
  const std::vector<Case> cases = {
      {"one crash", {{0s, PageLossCause::Crashed, false, PageLossAction::Reload, PageLossCause::Crashed}}},
      {"one loss for memory", {{0s, PageLossCause::OutOfMemory, false, PageLossAction::Reload, PageLossCause::OutOfMemory}}},
      {"a second loss inside the window",
       {{0s, PageLossCause::Crashed, false, PageLossAction::Reload, PageLossCause::Crashed},
        {59s, PageLossCause::Crashed, false, PageLossAction::ShowStill, std::nullopt}}},
      {"a second loss at the window's end reloads again",
       {{0s, PageLossCause::Crashed, false, PageLossAction::Reload, PageLossCause::Crashed},
        {60s, PageLossCause::OutOfMemory, false, PageLossAction::Reload, PageLossCause::OutOfMemory}}},
      {"the still page lost: nothing more",
       {{0s, PageLossCause::Crashed, false, PageLossAction::Reload, PageLossCause::Crashed},
        {10s, PageLossCause::Crashed, false, PageLossAction::ShowStill, std::nullopt},
        {20s, PageLossCause::Crashed, true, PageLossAction::Nothing, std::nullopt}}},
      // The page loaded from the still page's link counts its losses from the last one.
      {"after the still page's link",
       {{0s, PageLossCause::Crashed, false, PageLossAction::Reload, PageLossCause::Crashed},
        {10s, PageLossCause::Crashed, false, PageLossAction::ShowStill, std::nullopt},
        {30s, PageLossCause::Crashed, false, PageLossAction::ShowStill, std::nullopt},
        {100s, PageLossCause::Crashed, false, PageLossAction::Reload, PageLossCause::Crashed}}},
  };
  const auto start = PageLossGuard::Clock::time_point{} + 1000s;
  for (const auto& c : cases) {
    PageLossGuard guard;
    EXPECT_EQ(guard.take_untold(), std::nullopt) << c.name;
    for (const auto& loss : c.losses) {
      EXPECT_EQ(guard.on_loss(loss.cause, start + loss.at, loss.still_page_shown), loss.expected) << c.name << " at " << loss.at.count();
      EXPECT_EQ(guard.take_untold(), loss.told) << c.name << " at " << loss.at.count();
      // Told once: the next page loaded is told nothing.
      EXPECT_EQ(guard.take_untold(), std::nullopt) << c.name << " at " << loss.at.count();
    }
  }
}

TEST(PageLossGuard, AReloadedPageNotYetListeningIsStillToldAndAStillPageForgetsIt) {
  PageLossGuard guard(5s);
  const auto start = PageLossGuard::Clock::time_point{} + 1000s;
  ASSERT_EQ(guard.on_loss(PageLossCause::Crashed, start, false), PageLossAction::Reload);
  // Lost again before the new page listened: the still page says what happened, and a page
  // loaded from it later is not told of it.
  ASSERT_EQ(guard.on_loss(PageLossCause::OutOfMemory, start + 4s, false), PageLossAction::ShowStill);
  EXPECT_EQ(guard.take_untold(), std::nullopt);
  EXPECT_STREQ(page_loss_reason(PageLossCause::Crashed), "crashed");
  EXPECT_STREQ(page_loss_reason(PageLossCause::OutOfMemory), "memory");
}

}  // namespace
