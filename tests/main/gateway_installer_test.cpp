#include "main/gateway_installer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "app_test_support.hpp"
#include "core/process.hpp"
#include "main/commands.hpp"
#include "testkit.hpp"

namespace quor::app {
namespace {

namespace fs = std::filesystem;

// A small program that listens on a loopback port and waits; `name` is its command name.
fs::path write_listener(const fs::path& dir, const std::string& name) {
  fs::path p = dir / name;
  testkit::write_file(p,
                      "#!/usr/bin/python3\n"
                      "import socket, sys, time\n"
                      "s = socket.socket()\n"
                      "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                      "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                      "s.listen(8)\n"
                      "conns = []\n"
                      "end = time.time() + float(sys.argv[2] if len(sys.argv) > 2 else 30)\n"
                      "s.settimeout(0.2)\n"
                      "while time.time() < end:\n"
                      "    try:\n"
                      "        conns.append(s.accept()[0])\n"
                      "    except OSError:\n"
                      "        pass\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

fs::path write_client(const fs::path& dir) {
  fs::path p = dir / "gateway-client";
  testkit::write_file(p,
                      "#!/usr/bin/python3\n"
                      "import socket, sys, time\n"
                      "c = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                      "open(sys.argv[2], 'w').close()\n"
                      "time.sleep(30)\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

bool alive(int pid) { return ::kill(pid, 0) == 0; }

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.home = home.path();
    settings.exe_dir = home.path() / "dev-build";  // no gateway beside the test program
    settings.applications_dir = home.path() / "Applications";
    settings.port = apptest::free_port();
    settings.settle_time = std::chrono::milliseconds(300);
    settings.settle_step = std::chrono::milliseconds(50);
    settings.restart_pause = std::chrono::milliseconds(50);
    fakes.add("launchctl");
    fs::create_directories(settings.exe_dir);
  }
  void TearDown() override {
    for (int pid : started)
      if (alive(pid)) ::kill(pid, SIGKILL);
  }
  // An installed gateway: a fake program in the applications folder.
  fs::path install_gateway() {
    fs::path dir = settings.applications_dir / "Quor.app/Contents/MacOS";
    fs::create_directories(dir);
    fakes.add("quor-gateway");
    fs::copy_file(fakes.dir() / "quor-gateway", dir / "quor-gateway");
    return dir / "quor-gateway";
  }
  int start(const std::vector<std::string>& argv) {
    core::DetachedLaunch launch;
    launch.argv = argv;
    auto pid = core::spawn_detached(launch);
    EXPECT_TRUE(pid.has_value());
    started.push_back(*pid);
    return *pid;
  }
  void wait_listening() {
    ASSERT_TRUE(apptest::wait_until([&] { return gateway_port_answers(settings); }));
  }
  fs::path plist() const { return home.path() / "Library/LaunchAgents/com.varnikodusel.quor.gateway.plist"; }

  testkit::TempHome home;
  testkit::FakePrograms fakes;
  GatewaySettings settings;
  std::vector<int> started;
};

TEST_F(Gateway, PropertyListReadsBackAsTheLaunchAgent) {
  fs::path binary = "/Apps & Tools/Quor <dev>.app/Contents/MacOS/quor-gateway";
  std::string text = gateway_plist(settings, binary);
  EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                               "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"));
  EXPECT_TRUE(text.ends_with("</plist>"));
  testkit::write_file(home.path() / "agent.plist", text);
  fs::path script = home.path() / "read.py";
  testkit::write_file(script,
                      "import plistlib, sys, json\n"
                      "with open(sys.argv[1], 'rb') as f: d = plistlib.load(f, dict_type=dict)\n"
                      "print(json.dumps([list(d.keys()), d]))\n");
  core::ProcessOptions options;
  options.argv = {"python3", script.string(), (home.path() / "agent.plist").string()};
  auto out = core::run_process(options);
  ASSERT_TRUE(out && out->success()) << (out ? out->stderr_text() : out.error().message);
  json got = json::parse(out->stdout_text());
  EXPECT_EQ(got[0], json({"Label", "ProgramArguments", "RunAtLoad", "KeepAlive", "StandardOutPath", "StandardErrorPath",
                          "ThrottleInterval"}));
  EXPECT_EQ(got[1], json({{"Label", "com.varnikodusel.quor.gateway"},
                          {"ProgramArguments", {binary.string()}},
                          {"RunAtLoad", true},
                          {"KeepAlive", {{"SuccessfulExit", false}}},
                          {"StandardOutPath", "/tmp/quor-gateway.log"},
                          {"StandardErrorPath", "/tmp/quor-gateway.err"},
                          {"ThrottleInterval", 10}}));
}

TEST_F(Gateway, NoBinaryListsBothCandidatesAndWritesNothing) {
  testing::internal::CaptureStdout();
  ensure_gateway(settings);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[Quor] Gateway binary not found. Tried: [\"" + (settings.exe_dir / "quor-gateway").string() +
                     "\", \"" + (settings.applications_dir / "Quor.app/Contents/MacOS/quor-gateway").string() +
                     "\"]\n");
  EXPECT_FALSE(fs::exists(plist()));
  EXPECT_TRUE(fakes.calls("launchctl").empty());
  EXPECT_EQ(restart_gateway(settings).error(), "Gateway binary not found. Install Quor from /Applications first.");
}

TEST_F(Gateway, FirstStartWritesLoadsAndStartsWhenNothingAnswers) {
  fs::path binary = install_gateway();
  testing::internal::CaptureStdout();
  ensure_gateway(settings);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[Quor] Gateway binary found: \"" + binary.string() +
                     "\"\n[Quor] Gateway LaunchAgent updated and loaded\n[Quor] Gateway spawned directly\n");
  EXPECT_EQ(testkit::read_file(plist()), gateway_plist(settings, binary));
  auto calls = fakes.calls("launchctl");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"unload", plist().string()}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"load", plist().string()}));
  EXPECT_TRUE(apptest::wait_until([&] { return fakes.calls("quor-gateway").size() == 1; }));
}

TEST_F(Gateway, ExecutableBesideTheApplicationWins) {
  install_gateway();
  fs::copy_file(fakes.dir() / "quor-gateway", settings.exe_dir / "quor-gateway");
  EXPECT_EQ(find_gateway_binary(settings), settings.exe_dir / "quor-gateway");
}

TEST_F(Gateway, LaunchdCopyComingUpAfterTheLoadIsNotDoubled) {
  install_gateway();
  fs::path listener = write_listener(home.path(), "launchd-gateway");
  // launchd's copy takes a moment to listen after the load.
  fakes.add_script("launchctl", "if [ \"$1\" = load ]; then (sleep 0.1; exec '" + listener.string() + "' " +
                                    std::to_string(settings.port) + " 3) >/dev/null 2>&1 & fi\nexit 0");
  settings.settle_time = std::chrono::milliseconds(3000);
  testing::internal::CaptureStdout();
  ensure_gateway(settings);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Quor] Gateway already running\n"), std::string::npos) << out;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fakes.calls("quor-gateway").empty());
}

TEST_F(Gateway, PlistWriteFailureStillProbesAndStarts) {
  install_gateway();
  fs::create_directories(plist());  // a folder where the file should be
  testing::internal::CaptureStderr();
  ensure_gateway(settings);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Quor] Failed to write gateway plist\n"), std::string::npos);
  EXPECT_TRUE(fakes.calls("launchctl").empty());
  EXPECT_TRUE(apptest::wait_until([&] { return fakes.calls("quor-gateway").size() == 1; }));
}

TEST_F(Gateway, RunningGatewayIsLeftAlone) {
  install_gateway();
  start({write_listener(home.path(), "some-gateway").string(), std::to_string(settings.port)});
  wait_listening();
  fakes.add_rule("launchctl", "^load", {"", "", 5});  // launchd refused: a single probe decides
  testing::internal::CaptureStdout();
  ensure_gateway(settings);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Quor] Gateway already running\n"), std::string::npos) << out;
  EXPECT_TRUE(fakes.calls("quor-gateway").empty());
}

TEST_F(Gateway, RestartKillsOnlyTheListeningGateway) {
  fs::path binary = install_gateway();
  int gateway = start({write_listener(home.path(), "quor-gateway").string(), std::to_string(settings.port)});
  wait_listening();
  const fs::path connected = home.path() / "client-connected";
  int client = start({write_client(home.path()).string(), std::to_string(settings.port), connected.string()});
  ASSERT_TRUE(apptest::wait_until([&] { return fs::exists(connected); }));
  fs::create_directories(plist().parent_path());

  auto rows = main_commands(AppSettings{{}, settings, home.path()});
  auto result = testkit::call_row(rows, "restart_gateway", json::object());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, json("Gateway restarted (binary: " + binary.string() + ")"));

  EXPECT_TRUE(apptest::wait_until([&] { return !alive(gateway); }));
  EXPECT_TRUE(alive(client));
  auto calls = fakes.calls("launchctl");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv[0], "unload");
  EXPECT_EQ(calls[1].argv[0], "load");
  EXPECT_EQ(testkit::read_file(plist()), gateway_plist(settings, binary));
}

TEST_F(Gateway, RestartLeavesAnotherProgramOnThePort) {
  install_gateway();
  int other = start({write_listener(home.path(), "other-server").string(), std::to_string(settings.port)});
  wait_listening();
  fs::create_directories(plist().parent_path());
  ASSERT_TRUE(restart_gateway(settings).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(alive(other));
}

TEST_F(Gateway, RestartFallsBackToTheDomainForm) {
  install_gateway();
  fs::create_directories(plist().parent_path());
  fakes.add_rule("launchctl", "^load", {"", "Load failed: 5: Input/output error", 5});
  ASSERT_TRUE(restart_gateway(settings).has_value());
  auto calls = fakes.calls("launchctl");
  ASSERT_EQ(calls.size(), 4u);
  const std::string domain = "gui/" + std::to_string(::getuid());
  EXPECT_EQ(calls[2].argv, (std::vector<std::string>{"bootout", domain, plist().string()}));
  EXPECT_EQ(calls[3].argv, (std::vector<std::string>{"bootstrap", domain, plist().string()}));
}

TEST_F(Gateway, RestartErrors) {
  install_gateway();
  // The LaunchAgents folder is not created by the restart.
  auto failed = restart_gateway(settings);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Failed to write plist: No such file or directory")) << failed.error();
  EXPECT_EQ(fakes.calls("launchctl").size(), 1u);  // the unload ran

  fs::create_directories(plist().parent_path());
  testkit::FakePrograms none;
  none.only_fakes();
  EXPECT_TRUE(restart_gateway(settings).error().starts_with("launchctl load failed: "));

  GatewaySettings homeless = settings;
  homeless.home.clear();
  EXPECT_EQ(restart_gateway(homeless).error(), "No home dir");
  EXPECT_EQ(read_gateway_token(fs::path()).error(), "No home directory");
}

TEST_F(Gateway, TokenIsReadTrimmed) {
  EXPECT_EQ(read_gateway_token(home.path()).error(), "No such file or directory (os error 2)");
  fs::create_directories(home.path() / ".quor");
  testkit::write_file(home.path() / ".quor/gateway.token", "0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(read_gateway_token(home.path()).value(), "0123456789abcdef0123456789abcdef");
}

}  // namespace
}  // namespace quor::app
