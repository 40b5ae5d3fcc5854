#include "relay/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "computer/screen_capture.hpp"
#include "orchestrator/tool_commands.hpp"
#include "shell_lines.hpp"
#include "testkit.hpp"

namespace quor::relay {
namespace {

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { fakes_.only_fakes(); }

  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const auto& call : fakes_.calls("osascript"))
      for (std::size_t i = 0; i + 1 < call.argv.size(); ++i)
        if (call.argv[i] == "-e") out.push_back(call.argv[i + 1]);
    return out;
  }
  void osascript(std::string out, std::string err = "", int status = 0) {
    testkit::FakeReply r;
    r.out = std::move(out);
    r.err = std::move(err);
    r.status = status;
    fakes_.add("osascript", r);
  }

  testkit::TempHome home_;
  testkit::FakePrograms fakes_;
  DispatchDeps deps_ = with_home(home_.path());

 private:
  static DispatchDeps with_home(const std::filesystem::path& home) {
    DispatchDeps deps;
    deps.home = home;
    return deps;
  }
};

struct ScriptCase {
  const char* name;
  std::string command;
  json args;
  std::string osascript_out;
  core::Result<ordered_json> expected;
  std::string script_part;  // found in the one script run
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class DispatchScripts : public Dispatch, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(DispatchScripts, ReadsArgumentsByTheFramesRules) {
  const ScriptCase& c = GetParam();
  osascript(c.osascript_out);
  auto r = dispatch_command(deps_, c.command, c.args);
  ASSERT_EQ(r.has_value(), c.expected.has_value()) << (r ? r->dump() : r.error());
  if (r) EXPECT_EQ(r->dump(), c.expected->dump());
  else EXPECT_EQ(r.error(), c.expected.error());
  auto all = scripts();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].find(c.script_part), std::string::npos) << all[0];
}

INSTANTIATE_TEST_SUITE_P(
    Table, DispatchScripts,
    ::testing::Values(
        ScriptCase{"NotifyNumberTitleDefaults", "notify", {{"title", 5}, {"body", "hi"}}, "", ordered_json("notified"),
                   "display notification \"hi\" with title \"Quor\""},
        ScriptCase{"NotifyBodyDefaults", "notify", {{"title", "T"}}, "", ordered_json("notified"),
                   "display notification \"\" with title \"T\""},
        ScriptCase{"VolumeStringIsAbsent", "system_volume_set", {{"level", "80"}}, "", ordered_json("Volume set to 50"),
                   "set volume output volume 50"},
        ScriptCase{"VolumeNumber", "system_volume_set", {{"level", 80}}, "", ordered_json("Volume set to 80"),
                   "set volume output volume 80"},
        ScriptCase{"VolumeLow32Bits", "system_volume_set", {{"level", 4294967376ULL}}, "",
                   ordered_json("Volume set to 80"), "set volume output volume 80"},
        ScriptCase{"NotesNegativeLimit", "notes_list", {{"limit", -3}}, "a", ordered_json("a"), "count of notes, 20}"},
        ScriptCase{"NotesFractionLimit", "notes_list", {{"limit", 2.5}}, "a", ordered_json("a"), "count of notes, 20}"},
        ScriptCase{"NotesExponentLimit", "notes_list", json::parse(R"({"limit":3e0})"), "a", ordered_json("a"),
                   "count of notes, 20}"},
        ScriptCase{"NotesLimit", "notes_list", {{"limit", 3}}, "a", ordered_json("a"), "count of notes, 3}"},
        ScriptCase{"ArgsNotAnObject", "notes_list", json("x"), "a", ordered_json("a"), "count of notes, 20}"},
        ScriptCase{"VolumeGetIsANumber", "system_volume_get", json(), "42", ordered_json(42), "output volume"},
        ScriptCase{"RunningAppsIsAList", "list_running_apps", json(), "Finder, Safari",
                   ordered_json::parse(R"(["Finder","Safari"])"), "application process"},
        ScriptCase{"AppleScriptRunsTheCode", "script_applescript", {{"code", "return 1"}}, "1", ordered_json("1"),
                   "return 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatch, UnknownNamesRunNothing) {
  osascript("");
  for (const std::string name : {"", "stream_chat", "Notify", "notify ", "relay_status", "script_jxa"}) {
    auto r = dispatch_command(deps_, name, json::object());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Unknown command: " + name);
  }
  EXPECT_TRUE(scripts().empty());
}

TEST_F(Dispatch, FailuresPassOnUnchanged) {
  osascript("", "boom", 1);
  auto r = dispatch_command(deps_, "notify", {{"title", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Notification error: boom");
}

TEST_F(Dispatch, ClipboardAndFileTools) {
  fakes_.add("pbcopy");
  auto copied = dispatch_command(deps_, "clipboard_write", {{"text", "hey"}});
  ASSERT_TRUE(copied) << copied.error();
  ASSERT_EQ(fakes_.calls("pbcopy").size(), 1u);
  EXPECT_EQ(fakes_.calls("pbcopy")[0].stdin_data, "hey");

  testkit::write_file(home_.path() / "note.txt", "caf\xC3\xA9\n");
  auto read = dispatch_command(deps_, "tool_read_file", {{"path", "~/note.txt"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "caf\xC3\xA9\n");

  auto listed = dispatch_command(deps_, "tool_list_files", {{"directory", home_.path().string()}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_NE(listed->get<std::string>().find("note.txt (6 bytes)"), std::string::npos);

  auto missing = dispatch_command(deps_, "tool_read_file", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Cannot read : ", 0), 0u) << missing.error();

  auto ran = dispatch_command(deps_, "tool_run_command", {{"command", "printf 'a b'"}});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, "a b");
  auto blocked = dispatch_command(deps_, "tool_run_command", {{"command", "rm -rf / now"}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Blocked dangerous command: rm -rf /");
}

// A remote line gets the page tool's own answer: the same lines run, the same are refused with
// the same texts.
TEST_F(Dispatch, RemoteShellLinesAnswerAsThePageTool) {
  testkit::add_shell_line_fakes(fakes_);
  // Only fakes are on PATH here: python3 stands in for the location line's last step.
  fakes_.add_script("python3", "cat >/dev/null; echo 'Lisbon Portugal 38.72 ?'");
  auto same = [&](const std::string& line) {
    SCOPED_TRACE(line);
    auto remote = dispatch_command(deps_, "tool_run_command", {{"command", line}});
    auto local = orchestrator::tool_run_command(line);
    EXPECT_EQ(remote.has_value(), local.has_value());
    if (remote && local) {
      EXPECT_EQ(*remote, ordered_json(*local));
    }
    if (!remote && !local) {
      EXPECT_EQ(remote.error(), local.error());
    }
    return remote;
  };

  auto location = same(testkit::kLocationLine);
  ASSERT_TRUE(location) << location.error();
  EXPECT_EQ(*location, ordered_json(testkit::kLocationOutput));
  for (const auto& line : testkit::kLinesThatRun) {
    auto ran = same(line);
    EXPECT_TRUE(ran) << line << ": " << ran.error();
  }
  for (const auto& [line, refusal] : testkit::kRefusedLines) {
    auto refused = same(line);
    ASSERT_FALSE(refused) << line;
    EXPECT_EQ(refused.error(), refusal);
  }
}

TEST_F(Dispatch, SystemInfoIsTheInjectedObjectUnchanged) {
  auto r = dispatch_command(deps_, "get_system_info", json::object());
  ASSERT_FALSE(r);
  deps_.system_info = [] {
    ordered_json info;
    info["arch"] = "aarch64";
    info["chip"] = "Apple M2";
    info["ramGB"] = 16;
    return core::CommandResult(info);
  };
  r = dispatch_command(deps_, "get_system_info", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"arch":"aarch64","chip":"Apple M2","ramGB":16})");
}

TEST_F(Dispatch, BothCaptureNamesCallTheCaptureWithTheSnakeCaseWidth) {
  for (const std::string name : {"screenshot", "screen_capture"}) {
    deps_.screen_capture = nullptr;
    auto off = dispatch_command(deps_, name, {{"scale_width", 640}});
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), kScreenCaptureUnavailable);

    std::vector<std::optional<std::uint32_t>> widths;
    deps_.screen_capture = [&](std::optional<std::uint32_t> w) -> core::Result<std::string> {
      widths.push_back(w);
      if (w == 1u) return core::fail("Screenshot failed");
      return std::string("/9j/base64");
    };
    auto r = dispatch_command(deps_, name, {{"scale_width", 640}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "/9j/base64");
    ASSERT_TRUE(dispatch_command(deps_, name, {{"scaleWidth", 640}}));
    auto failed = dispatch_command(deps_, name, {{"scale_width", 1}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Screenshot failed");
    EXPECT_EQ(widths, (std::vector<std::optional<std::uint32_t>>{640u, std::nullopt, 1u})) << name;
  }
}

// The application hands the relay the computer's own capture: both remote names run the capture
// chain with the frame's width and answer its Base64 text without line breaks.
TEST_F(Dispatch, TheComputersCaptureAnswersBothRemoteNames) {
  deps_.screen_capture = computer::screen_capture;
  fakes_.add_script("screencapture", "for a; do last=$a; done; printf 'JPEG' > \"$last\"");
  testkit::FakeReply sips;
  fakes_.add("sips", sips);
  testkit::FakeReply base64;
  base64.out = "QUJD\nREVG\n";
  fakes_.add("base64", base64);
  for (const std::string name : {"screenshot", "screen_capture"}) {
    auto r = dispatch_command(deps_, name, {{"scale_width", 480}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "QUJDREVG") << name;
    const auto resize = fakes_.calls("sips").back().argv;
    EXPECT_NE(std::find(resize.begin(), resize.end(), "480"), resize.end()) << name;
  }
}

class Generate : public Dispatch {
 protected:
  core::InferenceServer at(const testkit::LoopbackHttpServer& server) {
    core::InferenceServer s;
    s.host = "127.0.0.1";
    s.main_port = server.port();
    return s;
  }
};

TEST_F(Generate, SendsTheSortedBodyAndAnswersTheWholeReply) {
  testkit::LoopbackHttpServer server([](const testkit::HttpRequestSeen&) {
    testkit::HttpReply r;
    r.body = R"({"response":"hi","done":true,"model":"gemma3:4b"})";
    return r;
  });
  deps_.inference = at(server);
  auto r = dispatch_command(deps_, "ollama_generate", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"response":"hi","done":true,"model":"gemma3:4b"})"));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/generate");
  EXPECT_EQ(seen[0].body, R"({"model":"gemma3:4b","prompt":"","stream":false,"system":""})");

  ASSERT_TRUE(dispatch_command(deps_, "ollama_generate", {{"model", "m"}, {"system", "s"}, {"prompt", 7}}));
  EXPECT_EQ(server.requests()[1].body, R"({"model":"m","prompt":"","stream":false,"system":"s"})");
}

TEST_F(Generate, ErrorsCarryStatusReasonAndBody) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {404, R"({"error":"model 'x' not found"})", R"(Ollama error 404 Not Found: {"error":"model 'x' not found"})"},
           {500, "", "Ollama error 500 Internal Server Error: "},
           {200, "not json", "Ollama parse error: "}}) {
    testkit::LoopbackHttpServer server([&](const testkit::HttpRequestSeen&) {
      testkit::HttpReply r;
      r.status = c.status;
      r.body = c.body;
      return r;
    });
    deps_.inference = at(server);
    auto r = dispatch_command(deps_, "ollama_generate", {{"model", "x"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
  }
}

TEST_F(Generate, NoServerFailsAtOnce) {
  deps_.inference.host = "127.0.0.1";
  deps_.inference.main_port = testkit::unused_loopback_port();
  auto r = dispatch_command(deps_, "ollama_generate", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Ollama request failed: ", 0), 0u) << r.error();
  // Refused, not waited out: the failure is the connection's, never the request's time-out.
  EXPECT_NE(r.error().find("connect"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("timed out"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace quor::relay
