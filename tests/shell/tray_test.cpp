#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/tray.hpp"

namespace {

using namespace quor;

// Records what the handlers ask of the window, in order.
class FakeWindow final : public core::WindowHandle {
 public:
  std::vector<std::string> calls;
  std::string label() const override { return "main"; }
  void toggle_devtools() override { calls.push_back("toggle_devtools"); }
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void focus() override { calls.push_back("focus"); }
  void unminimize() override { calls.push_back("unminimize"); }
  bool is_visible() const override { return true; }
};

class FakeApp final : public core::AppHandle, public core::EventSink {
 public:
  FakeWindow main;
  bool has_window = true;
  std::vector<int> exits;
  std::vector<core::TrayContents> trays;
  void exit(int code) override { exits.push_back(code); }
  void restart() override {}
  core::EventSink& events() override { return *this; }
  void emit(std::string_view, const json&) override {}
  core::WindowHandle* window(std::string_view label) override { return has_window && label == "main" ? &main : nullptr; }
  core::Status create_tray(core::TrayContents tray) override {
    trays.push_back(std::move(tray));
    return {};
  }
};

const std::vector<std::string> kForward{"show", "unminimize", "focus"};

TEST(TrayMenu, HasTheTenEntriesInOrder) {
  struct Row {
    const char* id;
    const char* text;
    bool enabled;
  };
  const std::vector<Row> expected{
      {"show", "Open Quor", true},
      {"", "", true},
      {"gateway", "Gateway: ws://localhost:18790", false},
      {"observer", "Observer: Active", false},
      {"heartbeat", "Heartbeat: Every 15min", false},
      {"imessage", "iMessage: Auto-reply on", false},
      {"", "", true},
      {"dating", "Dating", true},
      {"settings", "Settings...", true},
      {"", "", true},
      {"quit", "Quit Quor", true},
  };
  auto menu = shell::tray_menu();
  ASSERT_EQ(menu.size(), expected.size());
  for (std::size_t i = 0; i < menu.size(); ++i) {
    bool separator = std::string(expected[i].id).empty();
    EXPECT_EQ(menu[i].separator, separator) << i;
    if (separator) continue;
    EXPECT_EQ(menu[i].id, expected[i].id);
    EXPECT_EQ(menu[i].text, expected[i].text);
    EXPECT_EQ(menu[i].enabled, expected[i].enabled) << menu[i].id;
  }
}

TEST(TrayMenu, BuildsThroughTheShellWithTooltipAndHandlers) {
  FakeApp app;
  ASSERT_TRUE(shell::build_tray(app, "quor-icon"));
  ASSERT_EQ(app.trays.size(), 1u);
  const auto& tray = app.trays[0];
  EXPECT_EQ(tray.icon, "quor-icon");
  EXPECT_EQ(tray.tooltip, "Quor — Your AI (running)");
  EXPECT_EQ(tray.menu.size(), 11u);
  tray.on_menu(app, "show");
  EXPECT_EQ(app.main.calls, kForward);
}

TEST(TrayMenu, ChoicesBringTheWindowForwardOrQuit) {
  for (const char* id : {"show", "dating", "settings"}) {
    FakeApp app;
    shell::handle_tray_menu(app, id);
    EXPECT_EQ(app.main.calls, kForward) << id;
    EXPECT_TRUE(app.exits.empty());
  }
  for (const char* id : {"gateway", "observer", "Show", "show ", ""}) {
    FakeApp app;
    shell::handle_tray_menu(app, id);
    EXPECT_TRUE(app.main.calls.empty()) << id;
    EXPECT_TRUE(app.exits.empty()) << id;
  }
  FakeApp app;
  shell::handle_tray_menu(app, "quit");
  EXPECT_EQ(app.exits, std::vector<int>{0});
  EXPECT_TRUE(app.main.calls.empty());
}

TEST(TrayMenu, MissingWindowMakesBringForwardDoNothing) {
  FakeApp app;
  app.has_window = false;
  shell::handle_tray_menu(app, "show");
  shell::handle_tray_click(app, {core::TrayEventKind::Click, core::MouseButton::Left, core::ButtonState::Up});
  EXPECT_TRUE(app.main.calls.empty());
}

TEST(TrayClick, OnlyTheLeftButtonReleaseBringsTheWindowForward) {
  using K = core::TrayEventKind;
  using B = core::MouseButton;
  using S = core::ButtonState;
  const core::TrayIconEvent ignored[] = {
      {K::Click, B::Left, S::Down},       {K::Click, B::Right, S::Up},   {K::Click, B::Right, S::Down},
      {K::Click, B::Middle, S::Up},       {K::DoubleClick, B::Left, S::Up}, {K::Enter, B::Left, S::Up},
      {K::Move, B::Left, S::Up},          {K::Leave, B::Left, S::Up},
  };
  for (const auto& event : ignored) {
    FakeApp app;
    shell::handle_tray_click(app, event);
    EXPECT_TRUE(app.main.calls.empty()) << static_cast<int>(event.kind) << "/" << static_cast<int>(event.button);
  }
  FakeApp app;
  shell::handle_tray_click(app, {K::Click, B::Left, S::Up});
  EXPECT_EQ(app.main.calls, kForward);
}

TEST(WindowEvents, CloseRequestHidesAndIsPrevented) {
  FakeWindow window;
  EXPECT_TRUE(shell::hide_window_on_close(window, core::WindowEventKind::CloseRequested));
  EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
  for (auto other : {core::WindowEventKind::Focused, core::WindowEventKind::Unfocused, core::WindowEventKind::Moved,
                     core::WindowEventKind::Resized}) {
    FakeWindow w;
    EXPECT_FALSE(shell::hide_window_on_close(w, other));
    EXPECT_TRUE(w.calls.empty());
  }
}

}  // namespace
