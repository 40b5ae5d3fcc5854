#pragma once
// What the window does when its web process is lost (it crashed, or was ended for the memory it
// took): the first loss loads the page again, and the page starts as after a restart; a second
// loss soon after the first shows a still page instead, so a page whose process keeps going down
// is not reloaded in a loop.
#include <chrono>
#include <optional>
#include <string>

#include "core/event.hpp"

namespace quor::shell {

enum class PageLossCause { Crashed, OutOfMemory };

// The event the reloaded page is told of the loss with, once it listens for it; its payload is
// page_loss_reason(cause).
inline constexpr core::Event<std::string> kPageReloadedEvent{"page-reloaded"};
const char* page_loss_reason(PageLossCause cause);  // "crashed" or "memory"

enum class PageLossAction {
  Reload,     // the start page again
  ShowStill,  // the still page that says the page was not loaded again
  Nothing,    // the still page itself was lost: nothing more is tried
};

class PageLossGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kDefaultWindow{60};

  explicit PageLossGuard(std::chrono::seconds window = kDefaultWindow) : window_(window) {}

  // A loss at `now`; `still_page_shown` when the page lost was the still page.
  PageLossAction on_loss(PageLossCause cause, Clock::time_point now, bool still_page_shown);

  // The loss the reloaded page has not been told of yet: answered once, then nothing.
  std::optional<PageLossCause> take_untold();

 private:
  std::chrono::seconds window_;
  std::optional<Clock::time_point> last_loss_;
  std::optional<PageLossCause> untold_;
};

}  // namespace quor::shell
