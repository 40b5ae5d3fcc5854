#include "main/ollama_supervisor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "core/home.hpp"
#include "ollama_origins.hpp"
#include "window_run.hpp"
#include "main/commands.hpp"
#include "main/dispatcher.hpp"
#include "testkit.hpp"

namespace quor::app {
namespace {

namespace fs = std::filesystem;
using testkit::FakeReply;
using testkit::HttpReply;
using testkit::HttpRequestSeen;
using testkit::LoopbackHttpServer;

// A stand-in inference server: /api/tags answers 200, /api/version the given version body.
std::unique_ptr<LoopbackHttpServer> inference_server(std::string version_body = R"({"version":"0.20.3"})") {
  return std::make_unique<LoopbackHttpServer>([version_body](const HttpRequestSeen& req) {
    HttpReply reply;
    if (req.target == "/api/tags") reply.body = R"({"models":[]})";
    else if (req.target == "/api/version") reply.body = version_body;
    else reply.status = 404;
    return reply;
  });
}

class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.server.main_port = apptest::free_port();
    settings.server.large_worker_port = apptest::free_port();
    settings.server.small_worker_port = apptest::free_port();
    settings.readiness_interval = std::chrono::milliseconds(10);
    settings.data_dir = core::data_dir_in(home.path());
    fakes.record_env({"OLLAMA_HOST", "OLLAMA_FLASH_ATTENTION", "OLLAMA_KV_CACHE_TYPE", "OLLAMA_MLX", "OLLAMA_ORIGINS"});
    fakes.add("launchctl");
    fakes.add("brew");
    fakes.add("ollama");
    memory("25769803776\n");  // 24 GiB
    chip("Apple M4 Max\n");
    fs::create_directories(home.path() / ".quor");
  }
  void memory(const std::string& out, int status = 0) { sysctl_rules[0] = {out, "", status}; write_sysctl(); }
  void chip(const std::string& out) { sysctl_rules[1] = {out, "", 0}; write_sysctl(); }
  void write_sysctl() {
    fakes.add_script("sysctl", "");  // drops the earlier rules
    fakes.add_rule("sysctl", "hw\\.memsize", sysctl_rules[0]);
    fakes.add_rule("sysctl", "machdep\\.cpu\\.brand_string", sysctl_rules[1]);
  }
  fs::path warning() const { return home.path() / ".quor/ollama_version_warning.txt"; }
  fs::path watch() const { return home.path() / ".quor/ollama_version_watch.txt"; }
  void use_main(LoopbackHttpServer& server) { settings.server.main_port = server.port(); }

  testkit::TempHome home;
  testkit::FakePrograms fakes;
  FakeReply sysctl_rules[2];
  InferenceSettings settings;
};

TEST_F(Supervisor, EnvironmentIsSetInOrderWithItsLines) {
  testing::internal::CaptureStdout();
  setup_inference_environment(settings);
  std::string out = testing::internal::GetCapturedStdout();

  auto calls = fakes.calls("launchctl");
  std::vector<std::vector<std::string>> expected = {
      {"setenv", "OLLAMA_ORIGINS", kPageOrigins}, {"setenv", "OLLAMA_MLX", "1"},
      {"setenv", "OLLAMA_FLASH_ATTENTION", "1"},  {"setenv", "OLLAMA_KV_CACHE_TYPE", "q8_0"},
      {"setenv", "OLLAMA_NEW_ENGINE", "1"}};
  ASSERT_EQ(calls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(calls[i].argv, expected[i]);

  std::size_t at = 0;
  for (const char* line : {"[Quor] OLLAMA_ORIGINS set for", "[Quor] MLX backend enabled (Apple Silicon)\n",
                           "[Quor] Flash attention enabled\n", "[Quor] KV cache quantization enabled (q8_0)\n",
                           "[Quor] New engine enabled\n"}) {
    auto found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " missing or out of order in:\n" << out;
    at = found;
  }
  EXPECT_STREQ(std::getenv("OLLAMA_KV_CACHE_TYPE"), "q8_0");
  EXPECT_STREQ(std::getenv("OLLAMA_ORIGINS"), kPageOrigins);
}

TEST_F(Supervisor, RunningServerGetsVersionCheckAndWorkers) {
  auto main = inference_server(R"({"version":"0.20.4"})");
  auto small = inference_server();
  use_main(*main);
  settings.server.small_worker_port = small->port();

  testing::internal::CaptureStdout();
  ensure_ollama(settings);
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_NE(out.find("[Quor] Ollama already running\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Quor] Ollama version: 0.20.4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Quor] Worker Ollama spawned on port " + std::to_string(settings.server.large_worker_port)),
            std::string::npos) << out;
  EXPECT_NE(out.find("[Quor] Worker Ollama already running on port " + std::to_string(small->port())),
            std::string::npos) << out;

  ASSERT_TRUE(apptest::wait_until([&] { return fakes.calls("ollama").size() == 1; }));
  auto call = fakes.calls("ollama")[0];
  EXPECT_EQ(call.argv, std::vector<std::string>{"serve"});
  EXPECT_EQ(call.env["OLLAMA_HOST"], "127.0.0.1:" + std::to_string(settings.server.large_worker_port));
  EXPECT_EQ(call.env["OLLAMA_FLASH_ATTENTION"], "1");
  EXPECT_EQ(call.env["OLLAMA_KV_CACHE_TYPE"], "q8_0");
  EXPECT_EQ(call.env["OLLAMA_MLX"], "1");
  EXPECT_EQ(call.env["OLLAMA_ORIGINS"], kPageOrigins);

  EXPECT_EQ(testkit::read_file(watch()), "0.20.4|Apple M4 Max");
  EXPECT_FALSE(fs::exists(warning()));
  EXPECT_TRUE(fakes.calls("brew").empty());
}

// The origins we set are ones a real server starts with, and they let the page's origin through.
TEST_F(Supervisor, OriginsAreOnesTheServerStartsWithAndMatchThePage) {
  auto allowed = testkit::ollama_allowed_origins(kPageOrigins);
  ASSERT_TRUE(allowed) << allowed.error();
  std::vector<std::string> ours(allowed->begin(), allowed->end() - testkit::default_ollama_origins().size());
  ASSERT_FALSE(ours.empty());
  for (const auto& entry : ours) EXPECT_TRUE(testkit::ollama_origin_allowed({entry}, testkit::kPageOrigin)) << entry;
  // The page's origin is on the default list too: the user's own server, run with none of ours, takes it.
  EXPECT_TRUE(testkit::ollama_origin_allowed(*testkit::ollama_allowed_origins(""), testkit::kPageOrigin));
}

TEST(MergedOrigins, KeepsEachEntryOnceAndAddsOursOnce) {
  struct Case {
    const char* kept;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"", "app://localhost*"},
      {"chrome-extension://abcdefghijklmnop", "chrome-extension://abcdefghijklmnop,app://localhost*"},
      {" chrome-extension://a , http://x.test ,, ", "chrome-extension://a,http://x.test,app://localhost*"},
      {"http://x.test,http://x.test", "http://x.test,app://localhost*"},
      // What a run before set through launchctl comes back unchanged.
      {"app://localhost*", "app://localhost*"},
      {"chrome-extension://a,app://localhost*", "chrome-extension://a,app://localhost*"},
      {" app://localhost* ,chrome-extension://a", "app://localhost*,chrome-extension://a"},
      {",", "app://localhost*"},
      // Read as the server reads the variable: blanks, then quotes, off the two ends of the value.
      {"'chrome-extension://abcdefghijklmnop'", "chrome-extension://abcdefghijklmnop,app://localhost*"},
      {"\"chrome-extension://abcdefghijklmnop\"", "chrome-extension://abcdefghijklmnop,app://localhost*"},
      {"  \"'chrome-extension://a, http://x.test'\"\n", "chrome-extension://a,http://x.test,app://localhost*"},
      {"' chrome-extension://a '", "chrome-extension://a,app://localhost*"},
      {"''", "app://localhost*"},
      // A quote inside the value is part of its entry for the server too: it stays.
      {"'chrome-extension://a', 'http://x.test'", "chrome-extension://a','http://x.test,app://localhost*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merged_origins(c.kept, kPageOrigins), c.expected) << '"' << c.kept << '"';
    EXPECT_EQ(merged_origins(merged_origins(c.kept, kPageOrigins), kPageOrigins), c.expected) << "merging twice changes nothing";
  }
}

// The user's own OLLAMA_ORIGINS, as the application inherits it (nullopt: none), for one test.
class InheritedOrigins {
 public:
  explicit InheritedOrigins(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("OLLAMA_ORIGINS")) saved_ = old;
    if (value) ::setenv("OLLAMA_ORIGINS", value->c_str(), 1);
    else ::unsetenv("OLLAMA_ORIGINS");
  }
  ~InheritedOrigins() {
    if (saved_) ::setenv("OLLAMA_ORIGINS", saved_->c_str(), 1);
    else ::unsetenv("OLLAMA_ORIGINS");
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(Supervisor, TheUsersOwnOriginsAreKeptForLaunchdAndTheWorkers) {
  struct Case {
    std::optional<std::string> users;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, kPageOrigins},
      {"chrome-extension://abcdefghijklmnop", std::string("chrome-extension://abcdefghijklmnop,") + kPageOrigins},
      {" chrome-extension://abcdefghijklmnop , http://studio.local:3000 ",
       std::string("chrome-extension://abcdefghijklmnop,http://studio.local:3000,") + kPageOrigins},
      // Quoted as a shell profile may write it: the server takes the quotes off the whole value.
      {"'chrome-extension://abcdefghijklmnop'", std::string("chrome-extension://abcdefghijklmnop,") + kPageOrigins},
      {" \"chrome-extension://abcdefghijklmnop,http://studio.local:3000\" ",
       std::string("chrome-extension://abcdefghijklmnop,http://studio.local:3000,") + kPageOrigins},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.users.value_or("(none)"));
    InheritedOrigins inherited(c.users);
    const std::size_t setenvs = fakes.calls("launchctl").size(), workers = fakes.calls("ollama").size();
    testing::internal::CaptureStdout();
    setup_inference_environment(settings);
    spawn_worker_ollama(settings, settings.server.small_worker_port, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Quor] OLLAMA_ORIGINS set for web view access: " + c.expected + "\n"), std::string::npos) << out;
    auto calls = fakes.calls("launchctl");
    ASSERT_GT(calls.size(), setenvs);
    EXPECT_EQ(calls[setenvs].argv, (std::vector<std::string>{"setenv", "OLLAMA_ORIGINS", c.expected}));
    EXPECT_STREQ(std::getenv("OLLAMA_ORIGINS"), c.expected.c_str());
    ASSERT_TRUE(apptest::wait_until([&] { return fakes.calls("ollama").size() == workers + 1; }));
    EXPECT_EQ(fakes.calls("ollama")[workers].env["OLLAMA_ORIGINS"], c.expected);
    // A server run with the list starts, lets the page in, and still lets the user's entries in.
    auto allowed = testkit::ollama_allowed_origins(c.expected);
    ASSERT_TRUE(allowed) << allowed.error();
    EXPECT_TRUE(testkit::ollama_origin_allowed(*allowed, testkit::kPageOrigin));
    if (c.users) {
      EXPECT_TRUE(testkit::ollama_origin_allowed(*allowed, "chrome-extension://abcdefghijklmnop"));
      // As the user's own server, run with their value alone, lets it in.
      auto own = testkit::ollama_allowed_origins(*c.users);
      ASSERT_TRUE(own) << own.error();
      EXPECT_TRUE(testkit::ollama_origin_allowed(*own, "chrome-extension://abcdefghijklmnop"));
    }
    // The next start inherits what launchd now holds: the list stays as it is.
    setup_inference_environment(settings);
    EXPECT_EQ(fakes.calls("launchctl")[setenvs + 5].argv, (std::vector<std::string>{"setenv", "OLLAMA_ORIGINS", c.expected}));
  }
}

// A stand-in `ollama serve` that checks OLLAMA_ORIGINS as the real server does at start: it
// refuses to start on an entry with no "*" that is not an http(s) or browser-extension origin.
TEST_F(Supervisor, WorkerStartsAgainstAServerThatRefusesBadOrigins) {
  const std::string started = (home.path() / "served.txt").string();
  fakes.add_script("ollama", R"SH(
set -f
origins=$(printf '%s' "$OLLAMA_ORIGINS" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//; s/^["'"'"']*//; s/["'"'"']*$//')
IFS=','
for entry in $origins; do
  entry=$(printf '%s' "$entry" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
  case "$entry" in
    *'*'*|http://*|https://*|chrome-extension://*|safari-extension://*|moz-extension://*|ms-browser-extension://*) ;;
    *) echo "Error: bad origin: origins must contain '*' or include http://,https://,chrome-extension://,safari-extension://,moz-extension://,ms-browser-extension://" >&2
       echo "refused $entry" >> ')SH" + started + R"SH('
       exit 1 ;;
  esac
done
echo "serving $OLLAMA_HOST" >> ')SH" + started + "'\n");
  struct Case {
    std::string origins;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {kPageOrigins, "serving 127.0.0.1:" + std::to_string(settings.server.small_worker_port)},
      // The stand-in is as strict as the server: the old entry, an origin of the app's own scheme, is refused.
      {"quor://localhost", "refused quor://localhost"},
  };
  for (const auto& c : cases) {
    fs::remove(started);
    const std::size_t before = fakes.calls("ollama").size();
    settings.origins = c.origins;
    testing::internal::CaptureStdout();
    spawn_worker_ollama(settings, settings.server.small_worker_port, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(apptest::wait_until([&] { return fakes.calls("ollama").size() == before + 1 && fs::exists(started); })) << c.origins;
    std::string text = testkit::read_file(started);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line) << c.origins;
  }
}

TEST_F(Supervisor, ServerDownStartsHomebrewAndLeavesTheWaitToAThread) {
  std::function<void()> readiness;
  testing::internal::CaptureStdout();
  ensure_ollama(settings, [&](std::function<void()> work) { readiness = std::move(work); });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Quor] Starting Ollama...\n"), std::string::npos);
  ASSERT_TRUE(readiness);
  ASSERT_TRUE(apptest::wait_until([&] { return fakes.calls("brew").size() == 1; }));
  EXPECT_EQ(fakes.calls("brew")[0].argv, (std::vector<std::string>{"services", "start", "ollama"}));

  settings.readiness_polls = 3;
  testkit::write_file(warning(), "keep");
  testing::internal::CaptureStderr();
  readiness = [&] { wait_for_inference_server(settings); };
  readiness();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Quor] Ollama did not become ready in 3s — will retry on first request"), std::string::npos);
  EXPECT_EQ(testkit::read_file(warning()), "keep");  // no version read: flags untouched
  EXPECT_TRUE(fakes.calls("ollama").empty());
}

TEST_F(Supervisor, ReadinessThreadReportsTheFirstAnsweringPoll) {
  auto main = inference_server();
  use_main(*main);
  testing::internal::CaptureStdout();
  wait_for_inference_server(settings);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Quor] Ollama ready after 1s\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Quor] Ollama version: 0.20.3\n"), std::string::npos) << out;
  // Both workers were started; let them finish before their fake goes away.
  EXPECT_TRUE(apptest::wait_until([&] { return fakes.calls("ollama").size() == 2; }));
}

TEST_F(Supervisor, WorkerMemoryThreshold) {
  struct Case {
    std::string sysctl_out;
    int status;
    bool started;
  };
  for (const Case& c : {Case{"17179869184\n", 0, true}, Case{"+17179869184", 0, true}, Case{"17179869183\n", 0, false},
                        Case{"", 1, false}, Case{"lots", 0, false}}) {
    testkit::FakePrograms local;
    local.add("ollama");
    local.add_rule("sysctl", "hw\\.memsize", {c.sysctl_out, "", c.status});
    testing::internal::CaptureStdout();
    spawn_worker_ollama(settings, settings.server.large_worker_port, 16);
    std::string out = testing::internal::GetCapturedStdout();
    if (c.started) {
      EXPECT_TRUE(apptest::wait_until([&] { return local.calls("ollama").size() == 1; })) << c.sysctl_out;
    } else {
      EXPECT_NE(out.find("[Quor] Skipping worker Ollama on port " + std::to_string(settings.server.large_worker_port) +
                         " (RAM < 16GB)"),
                std::string::npos)
          << c.sysctl_out << out;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(local.calls("ollama").empty()) << c.sysctl_out;
    }
  }
  // Without a memory test the small worker starts even when sysctl cannot run.
  testkit::FakePrograms local;
  local.add("ollama");
  local.add_rule("sysctl", ".*", {"", "no such key", 1});
  spawn_worker_ollama(settings, settings.server.small_worker_port, 0);
  EXPECT_TRUE(apptest::wait_until([&] { return local.calls("ollama").size() == 1; }));
}

TEST_F(Supervisor, WorkerSpawnFailureIsReportedNotClaimed) {
  testkit::FakePrograms local;
  local.only_fakes();  // no ollama anywhere on PATH
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  spawn_worker_ollama(settings, settings.server.small_worker_port, 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("spawned"), std::string::npos) << out;
  EXPECT_NE(err.find("[Quor] Failed to spawn worker Ollama on port " + std::to_string(settings.server.small_worker_port)),
            std::string::npos) << err;
}

TEST(VersionRule, Table) {
  struct Case {
    const char* version;
    bool affected;
  };
  for (const Case& c : {Case{"0.20.3", false}, Case{"0.20.4", true}, Case{"0.20.10", true}, Case{"0.21.0", false},
                        Case{"1.20.5", false}, Case{"0.20", false}, Case{"", false}})
    EXPECT_EQ(version_affected(c.version), c.affected) << c.version;
  // The table the page's set-up check reads too, -rc forms among its cases.
  const fs::path table = QUOR_VERSION_CASES_JSON;
  json cases = json::parse(testkit::read_file(table))["cases"];
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) EXPECT_EQ(version_affected(c["version"].get<std::string>()), c["affected"].get<bool>()) << c;
  EXPECT_TRUE(chip_is_new("Apple M5 Pro"));
  EXPECT_TRUE(chip_is_new("xM7"));
  EXPECT_FALSE(chip_is_new("Apple M4 Max"));
  EXPECT_FALSE(chip_is_new("apple m5"));
}

TEST_F(Supervisor, VersionCheckSettlesTheFlagFiles) {
  struct Case {
    std::string version_body;
    std::string chip;
    std::string warning_after;  // "" = absent
    std::string watch_after;
  };
  const std::string old_watch = "0.20.5|Apple M3";
  const std::string old_warning = "0.20.5|Apple M3|crash:generate:boom";
  for (const Case& c : {
           Case{R"({"version":"0.20.4"})", "Apple M5 Pro", "0.20.4|Apple M5 Pro|preemptive", old_watch},
           Case{R"({"version":"0.20.10"})", "Apple M6", "0.20.10|Apple M6|preemptive", old_watch},
           Case{R"({"version":"0.20.4"})", "Apple M4 Max", "", "0.20.4|Apple M4 Max"},
           Case{R"({"version":"0.20.3"})", "Apple M5 Pro", "", ""},
           Case{R"({"version":"0.21.0"})", "Apple M5 Pro", "", ""},
           Case{R"({"version":"0.20.4-rc1"})", "Apple M5 Pro", "0.20.4-rc1|Apple M5 Pro|preemptive", old_watch},
           Case{R"({"version":"0.20.3-rc1"})", "Apple M5 Pro", "", ""},
           Case{R"(not json)", "Apple M5 Pro", old_warning, old_watch},
           Case{R"({"version":4})", "Apple M5 Pro", old_warning, old_watch},
       }) {
    auto main = inference_server(c.version_body);
    use_main(*main);
    chip(c.chip + "\n");
    testkit::write_file(watch(), old_watch);
    testkit::write_file(warning(), old_warning);
    testing::internal::CaptureStderr();
    check_ollama_version_compat(settings);
    std::string err = testing::internal::GetCapturedStderr();
    auto content = [](const fs::path& p) { return fs::exists(p) ? testkit::read_file(p) : std::string(); };
    EXPECT_EQ(content(warning()), c.warning_after) << c.version_body << " " << c.chip;
    EXPECT_EQ(content(watch()), c.watch_after) << c.version_body << " " << c.chip;
    if (c.warning_after.ends_with("preemptive")) {
      EXPECT_NE(err.find("[Quor] WARNING: Ollama "), std::string::npos) << err;
    }
  }
  // No server at all: nothing changes.
  settings.server.main_port = apptest::free_port();
  check_ollama_version_compat(settings);
  EXPECT_EQ(testkit::read_file(warning()), old_warning);
}

TEST_F(Supervisor, CrashFlagAndWarningCommands) {
  auto rows = main_commands(AppSettings{settings, {}, home.path(), core::data_dir_in(home.path())});
  auto call = [&](const std::string& name, const json& args) { return testkit::call_row(rows, name, args); };

  EXPECT_EQ(*call("check_ollama_warning", json::object()), json(nullptr));
  testkit::write_file(warning(), "");
  EXPECT_EQ(*call("check_ollama_warning", json::object()), json(""));
  fs::remove(warning());

  EXPECT_EQ(*call("flag_ollama_crash", {{"errorHint", "crash:generate:boom"}}),
            json("unknown|unknown|crash:crash:generate:boom"));
  EXPECT_EQ(testkit::read_file(warning()), "unknown|unknown|crash:crash:generate:boom");

  testkit::write_file(watch(), "0.20.4|Apple M4 Max\n");
  EXPECT_EQ(flag_ollama_crash("generate:boom", settings.data_dir).value(), "0.20.4|Apple M4 Max|crash:generate:boom");
  testkit::write_file(watch(), "  \n");
  EXPECT_EQ(flag_ollama_crash("500:x", settings.data_dir).value(), "|crash:500:x");
  EXPECT_EQ(check_ollama_warning(settings.data_dir).value(), "|crash:500:x");

  // Through the dispatcher: the snake_case key is not read.
  fs::remove(warning());
  auto read = call("flag_ollama_crash", {{"error_hint", "x"}});
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(),
            "invalid args `errorHint` for command `flag_ollama_crash`: command flag_ollama_crash missing required key "
            "errorHint");
  EXPECT_FALSE(fs::exists(warning()));
}

TEST_F(Supervisor, CrashFlagWithoutHomeOrWritableFolder) {
  EXPECT_EQ(flag_ollama_crash("x", fs::path()).error(), "No home dir");
  EXPECT_FALSE(check_ollama_warning(fs::path()).has_value());
  fs::create_directories(warning());  // a folder where the file should be
  auto failed = flag_ollama_crash("x", settings.data_dir);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("os error"), std::string::npos) << failed.error();
}

class Downgrade : public Supervisor {
 protected:
  void SetUp() override {
    Supervisor::SetUp();
    fakes.add("pkill");
    fakes.add("open");
    fakes.add("spctl");
    apps = home.path() / "Applications";
    fs::create_directories(apps / "Ollama.app/Contents");
    testkit::write_file(apps / "Ollama.app/Contents/version", "0.20.4");
    settings.applications_dir = apps;
    // A release archive holding Ollama.app, made with the real zip.
    fs::path src = home.path() / "src";
    fs::create_directories(src / "Ollama.app/Contents");
    testkit::write_file(src / "Ollama.app/Contents/version", "0.20.3");
    std::string cmd = "cd '" + src.string() + "' && zip -qr ../Ollama-darwin.zip Ollama.app";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    zip = testkit::read_file(home.path() / "Ollama-darwin.zip");
    testkit::write_file(warning(), "0.20.4|Apple M5 Pro|preemptive");
    testkit::write_file(watch(), "0.20.4|Apple M5 Pro");
  }
  std::unique_ptr<LoopbackHttpServer> releases(int status) {
    return std::make_unique<LoopbackHttpServer>([this, status](const HttpRequestSeen& req) {
      HttpReply reply;
      reply.status = req.target == "/ollama/ollama/releases/download/v0.20.3/Ollama-darwin.zip" ? status : 404;
      if (reply.status == 200) reply.body = zip;
      return reply;
    });
  }
  fs::path apps;
  std::string zip;
};

TEST_F(Downgrade, InstallsTheStagedReleaseAndClearsTheFlags) {
  auto server = releases(200);
  auto main = inference_server();
  use_main(*main);
  settings.release_base = server->base_url();
  auto out = downgrade_ollama(settings);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out,
            "Downloading Ollama 0.20.3...\nExtracting...\nStopping Ollama...\nInstalling...\nStarting Ollama 0.20.3...\n"
            "Ollama 0.20.3 is running!\nDone\n");
  EXPECT_EQ(testkit::read_file(apps / "Ollama.app/Contents/version"), "0.20.3");
  EXPECT_FALSE(fs::exists(warning()));
  EXPECT_FALSE(fs::exists(watch()));
  EXPECT_EQ(fakes.calls("pkill")[0].argv, (std::vector<std::string>{"-x", "Ollama"}));
  EXPECT_EQ(fakes.calls("open")[0].argv, (std::vector<std::string>{"-a", "Ollama"}));
  int leftovers = 0;
  for (auto& e : fs::directory_iterator(apps)) leftovers += e.path().filename() != "Ollama.app";
  EXPECT_EQ(leftovers, 0);
}

TEST_F(Downgrade, FailuresLeaveTheInstalledApplicationAndFlags) {
  struct Case {
    int status;
    int spctl_status;
    std::string expect_in_output;
  };
  for (const Case& c : {Case{404, 0, "Downloading Ollama 0.20.3...\n"}, Case{200, 3, "Gatekeeper"}}) {
    auto server = releases(c.status);
    settings.release_base = server->base_url();
    fakes.add("spctl", {"", "rejected", c.spctl_status});
    auto out = downgrade_ollama(settings);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().starts_with("Downgrade failed:\nDownloading Ollama 0.20.3...\n")) << out.error();
    EXPECT_NE(out.error().find(c.expect_in_output), std::string::npos) << out.error();
    EXPECT_EQ(testkit::read_file(apps / "Ollama.app/Contents/version"), "0.20.4");
    EXPECT_EQ(testkit::read_file(warning()), "0.20.4|Apple M5 Pro|preemptive");
    EXPECT_TRUE(fakes.calls("pkill").empty());
  }
}

TEST_F(Downgrade, FailedSwapRestoresThePreviousApplication) {
  auto server = releases(200);
  settings.release_base = server->base_url();
  // A mv that moves the old application aside but cannot put the new one in place.
  fakes.add_script("mv", "case \"$1\" in *.new.*) exit 1;; esac\nexec /bin/mv \"$@\"");
  auto out = downgrade_ollama(settings);
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().find("the previous one was restored"), std::string::npos) << out.error();
  EXPECT_EQ(testkit::read_file(apps / "Ollama.app/Contents/version"), "0.20.4");
  EXPECT_TRUE(fakes.calls("open").empty());
}

}  // namespace
}  // namespace quor::app
