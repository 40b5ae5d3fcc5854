#include "main/gateway_installer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app_test_support.hpp"
#include "core/home.hpp"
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

// A gateway executable (started with no arguments, as the real one) that listens on `port` for
// 30 s and notes its pid in `pid_file`.
fs::path write_listening_gateway(const fs::path& dir, unsigned short port, const fs::path& pid_file) {
  fs::create_directories(dir);
  fs::path p = dir / "quor-gateway";
  testkit::write_file(p,
                      "#!/usr/bin/python3\n"
                      "import os, socket, time\n"
                      "open('" + pid_file.string() + "', 'a').write('%d\\n' % os.getpid())\n"
                      "s = socket.socket()\n"
                      "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                      "s.bind(('127.0.0.1', " + std::to_string(port) + "))\n"
                      "s.listen(8)\n"
                      "conns = []\n"
                      "end = time.time() + 30\n"
                      "s.settimeout(0.2)\n"
                      "while time.time() < end:\n"
                      "    try:\n"
                      "        conns.append(s.accept()[0])\n"
                      "    except OSError:\n"
                      "        pass\n");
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
    settings.start_wait = std::chrono::milliseconds(300);  // the cases whose gateway answers wait longer
    fakes.add("launchctl");
    fs::create_directories(settings.exe_dir);
  }
  void TearDown() override {
    for (int pid : started)
      if (alive(pid)) ::kill(pid, SIGKILL);
    // The gateways the installer started itself, by the pids they noted.
    std::ifstream pids(gateway_pids());
    for (int pid; pids >> pid;)
      if (pid > 0 && alive(pid)) ::kill(pid, SIGKILL);
  }
  fs::path gateway_pids() const { return home.path() / "gateway-pids"; }
  // An installed gateway that really listens on the test's port once started.
  fs::path install_listening_gateway() {
    return write_listening_gateway(settings.applications_dir / "Quor.app/Contents/MacOS", settings.port, gateway_pids());
  }
  // No launchctl anywhere on PATH, as on a machine without launchd.
  bool remove_launchctl() {
    fs::remove(fakes.dir() / "launchctl");
    return !core::program_on_path("launchctl");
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
                          "ThrottleInterval", "SoftResourceLimits", "HardResourceLimits"}));
  EXPECT_EQ(got[1], json({{"Label", "com.varnikodusel.quor.gateway"},
                          {"ProgramArguments", {binary.string()}},
                          {"RunAtLoad", true},
                          {"KeepAlive", {{"SuccessfulExit", false}}},
                          {"StandardOutPath", "/tmp/quor-gateway.log"},
                          {"StandardErrorPath", "/tmp/quor-gateway.err"},
                          {"ThrottleInterval", 10},
                          {"SoftResourceLimits", {{"NumberOfFiles", 4096}}},
                          {"HardResourceLimits", {{"NumberOfFiles", 4096}}}}));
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

  auto rows = main_commands(AppSettings{{}, settings, home.path(), core::data_dir_in(home.path())});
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
  const fs::path binary = install_listening_gateway();
  fs::create_directories(plist().parent_path());
  settings.start_wait = testkit::wait_limit(std::chrono::seconds(10));
  fakes.add_rule("launchctl", "^load", {"", "Load failed: 5: Input/output error", 5});
  testing::internal::CaptureStdout();
  auto restarted = restart_gateway(settings);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  auto calls = fakes.calls("launchctl");
  ASSERT_EQ(calls.size(), 4u);
  const std::string domain = "gui/" + std::to_string(::getuid());
  EXPECT_EQ(calls[2].argv, (std::vector<std::string>{"bootout", domain, plist().string()}));
  EXPECT_EQ(calls[3].argv, (std::vector<std::string>{"bootstrap", domain, plist().string()}));
  // The fake launchd started nothing, so the restart started the gateway itself.
  EXPECT_TRUE(gateway_port_answers(settings));
  EXPECT_NE(out.find("[Quor] Gateway spawned directly\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Quor] Gateway restarted without launchd (launchctl load failed: Load failed: 5: Input/output "
                     "error), using: \"" + binary.string() + "\"\n"),
            std::string::npos)
      << out;
}

// Without launchctl, or with one whose load fails, the restart ends with a gateway answering on the
// port, started as start-up starts it; and start-up says the agent was not loaded.
TEST_F(Gateway, WithoutAWorkingLaunchctlTheRestartStartsTheGatewayItself) {
  struct Case {
    const char* name;
    bool absent;  // no launchctl at all; else one whose load exits 5
    std::string why;
  };
  const Case cases[] = {
      {"failing", false, "Load failed: 5: Input/output error"},
      {"absent", true, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.absent) {
      if (!remove_launchctl()) GTEST_SKIP() << "a launchctl is on PATH";
    } else {
      fakes.add_rule("launchctl", "^load", {"", "Load failed: 5: Input/output error\n", 5});
      fakes.add_rule("launchctl", "^bootstrap", {"", "Bootstrap failed: 5: Input/output error\n", 5});
    }
    const fs::path binary = install_listening_gateway();
    fs::create_directories(plist().parent_path());
    settings.start_wait = testkit::wait_limit(std::chrono::seconds(10));

    // A gateway is running; the restart stops it first.
    testing::internal::CaptureStdout();
    ensure_gateway(settings);
    const std::string first = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.find("updated and loaded"), std::string::npos) << first;
    EXPECT_NE(first.find("[Quor] Gateway LaunchAgent written, not loaded: launchctl load failed: " + c.why + "\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("[Quor] Gateway spawned directly\n"), std::string::npos) << first;
    wait_listening();

    testing::internal::CaptureStdout();
    auto rows = main_commands(AppSettings{{}, settings, home.path(), core::data_dir_in(home.path())});
    auto result = testkit::call_row(rows, "restart_gateway", json::object());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result.has_value()) << result.error() << "\n" << out;
    EXPECT_EQ(*result, json("Gateway restarted (binary: " + binary.string() + ")"));
    EXPECT_TRUE(gateway_port_answers(settings));
    EXPECT_NE(out.find("[Quor] Gateway restarted without launchd (launchctl load failed: " + c.why + ")"),
              std::string::npos)
        << out;
    // Two gateways were started, one by start-up and one by the restart, and the first is gone.
    std::ifstream in(gateway_pids());
    std::vector<int> pids;
    for (int pid; in >> pid;) pids.push_back(pid);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(apptest::wait_until([&] { return !alive(pids[0]); }));
    EXPECT_TRUE(alive(pids[1]));

    // Cleared for the next case.
    for (int pid : pids)
      if (alive(pid)) ::kill(pid, SIGKILL);
    fs::remove(gateway_pids());
    ASSERT_TRUE(apptest::wait_until([&] { return !gateway_port_answers(settings); }));
  }
}

TEST_F(Gateway, ARestartWhoseGatewayNeverAnswersIsAnError) {
  install_gateway();  // a program that ends at once and listens nowhere
  fs::create_directories(plist().parent_path());
  if (!remove_launchctl()) GTEST_SKIP() << "a launchctl is on PATH";
  auto result = restart_gateway(settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "launchctl load failed: No such file or directory (os error 2); the gateway started "
                            "directly does not answer on port " + std::to_string(settings.port));
  EXPECT_TRUE(apptest::wait_until([&] { return fakes.calls("quor-gateway").size() == 1; }));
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
  EXPECT_EQ(read_gateway_token(core::data_dir_in(home.path())).error(), "No such file or directory (os error 2)");
  fs::create_directories(home.path() / ".quor");
  testkit::write_file(home.path() / ".quor/gateway.token", "0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(read_gateway_token(core::data_dir_in(home.path())).value(), "0123456789abcdef0123456789abcdef");
}

}  // namespace
}  // namespace quor::app
