// The window's opening size and minimum against the screen's work area.
#include <gtest/gtest.h>

#include "shell/window_fit.hpp"

namespace {

using quor::shell::fit_window;
using quor::shell::WindowFit;
using quor::shell::WindowSize;

struct FitCase {
  const char* screen;
  WindowSize work_area;
  WindowFit expected;
};

TEST(WindowFit, OpensAtTheConfiguredSizeWhereItFitsAndSmallerWhereItDoesNot) {
  const FitCase cases[] = {
      // Room enough: the configured 1200 × 800 with its 800 × 600 minimum.
      {"1920x1080", {1920, 1080}, {{1200, 800}, {800, 600}}},
      {"2560x1440 less a 32 px panel", {2560, 1408}, {{1200, 800}, {800, 600}}},
      // Too low for 800 but wide enough: only the height gives way.
      {"1366x768", {1366, 768}, {{1200, 706}, {800, 600}}},
      // 1024 × 600: neither the size nor the minimum height fits.
      {"1024x600", {1024, 600}, {{984, 538}, {800, 538}}},
      // 640 × 480: the minimum follows the size down.
      {"640x480", {640, 480}, {{600, 418}, {600, 418}}},
      // Scale factor 2 on a 2560 × 1440 screen: 1280 × 720 logical pixels. 1200 wide fits beside the
      // frame's room, so only the height gives way.
      {"2560x1440 at GDK_SCALE=2", {1280, 720}, {{1200, 658}, {800, 600}}},
      // Just wide enough for the size and its frame, and one pixel short of it.
      {"1240x900", {1240, 900}, {{1200, 800}, {800, 600}}},
      {"1239x900", {1239, 900}, {{1199, 800}, {800, 600}}},
      // A screen smaller than the smallest usable window gets all of it.
      {"300x200", {300, 200}, {{300, 200}, {300, 200}}},
      // No monitor known: the configured sizes.
      {"unknown", {0, 0}, {{1200, 800}, {800, 600}}},
  };
  for (const auto& c : cases) {
    const WindowFit fit = fit_window({1200, 800}, {800, 600}, c.work_area);
    EXPECT_EQ(fit, c.expected) << c.screen << ": " << fit.size.width << "x" << fit.size.height << " min " << fit.minimum.width
                               << "x" << fit.minimum.height;
    // Whatever the screen, the window is on it and can be made as small as it opens.
    if (c.work_area.width > 0) {
      EXPECT_LE(fit.size.width, c.work_area.width) << c.screen;
      EXPECT_LE(fit.size.height, c.work_area.height) << c.screen;
    }
    EXPECT_LE(fit.minimum.width, fit.size.width) << c.screen;
    EXPECT_LE(fit.minimum.height, fit.size.height) << c.screen;
  }
}

}  // namespace
