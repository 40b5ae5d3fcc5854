// The window shell's module, through the real program: loaded only to open the window, found
// beside the program, and never mapped by a headless run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "core/process.hpp"
#include "headless_child.hpp"
#include "shell/window_module.hpp"
#include "testkit.hpp"

namespace quor {
namespace {

namespace fs = std::filesystem;

// The program's window start, where no display can be opened: GDK is kept to X, whose display
// is named by nothing.
core::ProcessOutput run_window_without_display(const std::string& program) {
  core::ProcessOptions options;
  options.argv = {program};
  options.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}};
  options.stdin_data = "";
  options.timeout = std::chrono::seconds(60);
  auto out = core::run_process(options);
  EXPECT_TRUE(out) << (out ? "" : out.error().message);
  return out ? *out : core::ProcessOutput{};
}

std::string mapped_files(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str();
}

TEST(WindowModule, TheWindowStartLoadsTheModuleAndReachesTheWindowShell) {
  testkit::TempHome home;
  const core::ProcessOutput out = run_window_without_display(testkit::hey_quor_program());
  // The shell's own refusal: the module was loaded with every symbol bound, and its shell ran.
  EXPECT_EQ(out.exit_code, 101) << out.stderr_raw;
  EXPECT_NE(out.stderr_raw.find("error while running Quor: cannot open the display (is DISPLAY set?)"), std::string::npos)
      << out.stderr_raw;
}

TEST(WindowModule, AProgramWithoutItsModuleBesideItSaysSoAndEnds) {
  testkit::TempHome home;
  // A folder of the program's own without the module: a hard link where the file system allows
  // one (the program finds its folder through its own path as started), else a copy.
  const fs::path program = testkit::hey_quor_program();
  const fs::path alone = program.parent_path().parent_path() / ("app-bin-alone-" + std::to_string(::getpid()));
  fs::remove_all(alone);
  fs::create_directories(alone);
  std::error_code ec;
  fs::create_hard_link(program, alone / "hey-quor", ec);
  if (ec) fs::copy_file(program, alone / "hey-quor");
  ASSERT_FALSE(fs::exists(alone / shell::kWindowModuleFile));

  const core::ProcessOutput out = run_window_without_display((alone / "hey-quor").string());
  fs::remove_all(alone);
  EXPECT_EQ(out.exit_code, 101) << out.stderr_raw;
  EXPECT_NE(out.stderr_raw.find("error while running Quor: cannot load the window module: "), std::string::npos)
      << out.stderr_raw;
  EXPECT_NE(out.stderr_raw.find(shell::kWindowModuleFile), std::string::npos) << out.stderr_raw;
}

TEST(WindowModule, AHeadlessRunMapsNeitherGtkNorWebKit) {
  testkit::TempHome home;
  testkit::HeadlessChild child;
  ASSERT_TRUE(child.started());
  // Once it answers, its start-up is over.
  ASSERT_TRUE(child.call("read_daily_memory", {{"date", "not-a-date"}}));
  const std::string maps = mapped_files(child.pid());
  ASSERT_NE(maps.find("libsqlite3"), std::string::npos) << "the maps of a running program list its libraries";
  EXPECT_EQ(maps.find("libgtk-3"), std::string::npos);
  EXPECT_EQ(maps.find("libwebkit2gtk"), std::string::npos);
  EXPECT_EQ(maps.find(shell::kWindowModuleFile), std::string::npos);
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace quor
