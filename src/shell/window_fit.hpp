#pragma once
// The window's opening size against the screen it opens on: the configured size and minimum
// where the screen has room for them, smaller where it has not, so the whole window (its input
// and its header) is on the screen.
#include <algorithm>

namespace quor::shell {

struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct WindowFit {
  WindowSize size;
  WindowSize minimum;
  friend bool operator==(const WindowFit&, const WindowFit&) = default;
};

// `work_area` is the monitor's work area (the screen less panels and docks) in the same logical
// pixels as the configured sizes: with a scale factor of 2 a 2560 × 1440 screen is 1280 × 720.
// A work area of no size (not known) keeps the configured sizes.
// Header-only: the window module binds to the program's symbols and the program has no other use
// for this.
inline WindowFit fit_window(WindowSize wanted, WindowSize wanted_minimum, WindowSize work_area) {
  // The window manager's frame and title bar lie outside the size the window asks for: the
  // configured size stays wherever it fits with that room beside it, and only where it does not is
  // the window made as large as the screen allows less that room. A screen too small for even that
  // gets its whole area.
  auto fit = [](int want, int area, int frame) {
    constexpr int kSmallest = 320;
    if (area <= 0 || want + frame <= area) return want;
    return std::min(want, std::max(std::min(kSmallest, area), area - frame));
  };
  constexpr int kFrameWidth = 40;
  constexpr int kFrameHeight = 62;
  WindowFit out;
  out.size = {fit(wanted.width, work_area.width, kFrameWidth), fit(wanted.height, work_area.height, kFrameHeight)};
  out.minimum = {std::min(wanted_minimum.width, out.size.width), std::min(wanted_minimum.height, out.size.height)};
  return out;
}

}  // namespace quor::shell
