// The real window under Xvfb: each case starts the probe program (the GTK shell with the real
// dispatcher) inside `xvfb-run -a` and a private session bus, and reads its RESULT lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/json.hpp"
#include "core/process.hpp"
#include "window_run.hpp"

namespace {

using namespace quor;
namespace fs = std::filesystem;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!core::program_on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run missing (scripts/setup installs it)";
    char dir[] = "/tmp/quor-window-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "home");
    // The desktop's opener, faked: it records the address it was asked to open.
    std::ofstream opener(dir_ / "bin" / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (dir_ / "opened.txt").string() << "'\n";
    opener.close();
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  testkit::WindowRun probe(const std::string& mode) {
    auto run = testkit::run_window_probe(QUOR_WINDOW_PROBE, mode, dir_ / "bin", dir_ / "home",
                                         {{"QUOR_FAKE_CALLS", (dir_ / "opened.txt").string()}});
    if (!run.error.empty()) ADD_FAILURE() << run.error;
    return run;
  }

  std::string opened() const {
    std::ifstream in(dir_ / "opened.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(WindowTest, PageBridgeReachesTheDispatcherAndNothingElse) {
  auto run = probe("bridge");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto& r = run.results;
  EXPECT_EQ(r["boot"], "start") << run.output;
  EXPECT_EQ(r["invoke"], 42);
  EXPECT_EQ(r["invalid_args"],
            "invalid args `value` for command `echo_value`: invalid type: string \"x\", expected i64");
  EXPECT_EQ(r["unknown"], "Command nope not found");
  // Nesting past the bound is refused by the shell before the call is read.
  EXPECT_NE(r["too_deep"].get<std::string>().find("invalid bridge call: JSON nested deeper than 256 levels"),
            std::string::npos)
      << r["too_deep"];
  // The page's own call with a string the JSON library cannot take is refused as such.
  EXPECT_EQ(r["lone_surrogate"], "invalid bridge call: not valid JSON text") << r["lone_surrogate"];
  EXPECT_EQ(r["plugin_refused"], "plugin fs|read not found");
  EXPECT_EQ(r["event"], json({{"event", "test://ping"}, {"payload", {{"n", 1}, {"from", "task"}}}}));
  // The sub-frame has no bridge of its own, and its direct call is refused without running.
  EXPECT_EQ(r["subframe"]["hasBridge"], false);
  EXPECT_FALSE(r["subframe"]["outcome"].get<std::string>().starts_with("answered")) << r["subframe"];
  EXPECT_EQ(r["echo_calls"], 1);
  EXPECT_EQ(r["fetch_dating"], true);
  EXPECT_EQ(r["fetch_login"], true);
  EXPECT_EQ(r["fetch_nope"], true);
  EXPECT_EQ(r["fetch_numeric_loopback"], "refused");
  // The external address is not loaded; the desktop's opener gets it.
  EXPECT_EQ(r["after_external"], "app://localhost/index.html");
  EXPECT_EQ(opened(), "https://example.invalid/\n");
  // Of the two inline scripts, the one changed after hashing does not run.
  EXPECT_EQ(r["tampered"]["href"], "app://localhost/tampered.html");
  EXPECT_EQ(r["tampered"]["first"], true);
  EXPECT_EQ(r["tampered"]["second"], "undefined");
}

TEST_F(WindowTest, TrayAndWindowEvents) {
  auto run = probe("window");
  auto& r = run.results;
  json expected_menu = json::array();
  expected_menu.push_back({{"id", "show"}, {"text", "Open Quor"}, {"enabled", true}});
  expected_menu.push_back("---");
  expected_menu.push_back({{"id", "gateway"}, {"text", "Gateway: ws://localhost:18790"}, {"enabled", false}});
  expected_menu.push_back({{"id", "observer"}, {"text", "Observer: Active"}, {"enabled", false}});
  expected_menu.push_back({{"id", "heartbeat"}, {"text", "Heartbeat: Every 15min"}, {"enabled", false}});
  expected_menu.push_back({{"id", "imessage"}, {"text", "iMessage: Auto-reply on"}, {"enabled", false}});
  expected_menu.push_back("---");
  expected_menu.push_back({{"id", "dating"}, {"text", "Dating"}, {"enabled", true}});
  expected_menu.push_back({{"id", "settings"}, {"text", "Settings..."}, {"enabled", true}});
  expected_menu.push_back("---");
  expected_menu.push_back({{"id", "quit"}, {"text", "Quit Quor"}, {"enabled", true}});
  EXPECT_EQ(r["tray_menu"], expected_menu) << run.output;
  EXPECT_EQ(r["size"], json::array({1200, 800}));
  // The window shows the application's picture, at the sizes window managers ask for.
  EXPECT_EQ(r["window_icons"], json::parse("[[16,16],[32,32],[48,48],[64,64],[128,128]]")) << run.output;
  // The tray host is told the icon's name and the folder the icon file is in, beside the program.
  const auto& tray = r["tray_icon"];
  ASSERT_TRUE(tray.is_object()) << run.output;
  EXPECT_EQ(tray["name"], "com.varnikodusel.quor");
  EXPECT_EQ(tray["theme_path"], (fs::path(QUOR_WINDOW_PROBE).parent_path() / "icons").string());
  for (const char* kind : {".png", ".svg"}) {
    const fs::path file = fs::path(tray["theme_path"].get<std::string>()) / (tray["name"].get<std::string>() + kind);
    std::error_code ec;
    EXPECT_TRUE(fs::is_regular_file(file, ec)) << file;
    EXPECT_GT(fs::file_size(file, ec), 100u) << file;
  }
  // The host's secondary activation chooses "Open Quor" and brings the window forward.
  EXPECT_EQ(tray["secondary_target"], "show");
  EXPECT_EQ(r["secondary_activate"], "ok") << run.output;
  for (const char* step : {"hidden_after_close", "hidden_after_other_events", "shown_by_left_release", "hidden_again",
                           "shown_by_secondary_activate", "hidden_after_secondary",
                           "shown_by_open_quor", "state_kept", "hidden_before_dating", "shown_by_dating", "hidden_before_settings",
                           "shown_by_settings", "devtools_opened", "devtools_closed"}) {
    EXPECT_EQ(r[step], true) << step << "\n" << run.output;
  }
  EXPECT_EQ(r["view_unchanged"], "/index.html");
  EXPECT_EQ(r["disabled_item_ignored"], false);
  // "Quit Quor" ends the program with status 0.
  EXPECT_EQ(r["exit"], 0);
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

TEST_F(WindowTest, ShowsThePackedStartPage) {
  auto run = probe("app");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto& r = run.results;
  EXPECT_EQ(r["page"]["chat"], true) << run.output;
  EXPECT_EQ(r["page"]["shell"], "window");
  EXPECT_EQ(r["page"]["title"], "Quor");
  EXPECT_EQ(r["page"]["settled"], true) << run.output;
  EXPECT_EQ(r["size"], json::array({1200, 800}));
  auto& shot = r["snapshot"];
  ASSERT_TRUE(shot.is_object()) << shot;
  EXPECT_EQ(shot["width"], 1200);
  // Not blank: the start page's accent (its "New conversation" button) and its dark background are
  // both on screen.
  EXPECT_GT(shot["accent"].get<long>(), 200L * 30) << shot;
  EXPECT_GT(shot["background"].get<long>(), 1200L * 200) << shot;
}

}  // namespace
