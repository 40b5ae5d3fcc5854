#include "shell/page_loss.hpp"

namespace quor::shell {

const char* page_loss_reason(PageLossCause cause) { return cause == PageLossCause::OutOfMemory ? "memory" : "crashed"; }

PageLossAction PageLossGuard::on_loss(PageLossCause cause, Clock::time_point now, bool still_page_shown) {
  if (still_page_shown) return PageLossAction::Nothing;
  const bool soon_again = last_loss_ && now - *last_loss_ < window_;
  last_loss_ = now;
  if (soon_again) {
    // The still page says what happened; a page loaded from it later was not reloaded by us.
    untold_.reset();
    return PageLossAction::ShowStill;
  }
  untold_ = cause;
  return PageLossAction::Reload;
}

std::optional<PageLossCause> PageLossGuard::take_untold() {
  auto cause = untold_;
  untold_.reset();
  return cause;
}

}  // namespace quor::shell
