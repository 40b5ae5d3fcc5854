// Start-up and headless mode, through the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <set>
#include <sstream>


#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "headless_child.hpp"
#include "testkit.hpp"

namespace quor {
namespace {

namespace fs = std::filesystem;

std::string hey_quor() { return testkit::hey_quor_program(); }

struct Run {
  std::string out, err;
  int status;
  std::vector<json> lines;  // the JSON lines of standard output
};

Run run_headless(const std::string& input) {
  core::ProcessOptions options;
  options.argv = {hey_quor(), "--headless"};
  options.stdin_data = input;
  options.timeout = std::chrono::seconds(60);
  auto out = core::run_process(options);
  EXPECT_TRUE(out) << (out ? "" : out.error().message);
  if (!out) return {};
  Run r{out->stdout_raw, out->stderr_raw, out->exit_code, {}};
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.front() == '{') r.lines.push_back(json::parse(line));
  return r;
}

std::vector<std::string> plain_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.front() != '{') out.push_back(line);
  return out;
}

// The next answer line after sending `line`, or "" when none comes within `limit`.
std::string ask(testkit::HeadlessChild& client, const std::string& line,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  EXPECT_TRUE(client.send(line));
  return client.next_line(limit).value_or("");
}

TEST(Headless, AnswersEachLineWhileInputStaysOpen) {
  testkit::TempHome home;
  // A client that writes a line and waits for its answer before the next one: every answer must
  // come while standard input stays open.
  testkit::HeadlessChild client;
  for (int i = 1; i <= 20; ++i) {
    auto line = ask(client, "{\"id\":" + std::to_string(i) + ",\"cmd\":\"nope\"}");
    ASSERT_EQ(line, "{\"id\":" + std::to_string(i) + ",\"error\":\"Command nope not found\"}") << "call " << i;
  }
  // An asynchronous call is answered too, with input still open.
  auto tasks = ask(client, R"({"id":"t","cmd":"background_list_tasks"})");
  EXPECT_EQ(json::parse(tasks)["id"], "t") << tasks;
  EXPECT_EQ(client.finish(), 0);
}

// While calls arrive faster than they are served, answers keep coming; they are not held back
// until input pauses or ends.
TEST(Headless, AnswersFlowWhileCallsArriveFasterThanServed) {
  testkit::TempHome home;
  testkit::HeadlessChild client;
  // Once the program serves (start-up may be slow on a loaded machine), the stream begins.
  ASSERT_FALSE(ask(client, R"({"id":"ready","cmd":"nope"})", std::chrono::seconds(60)).empty());
  std::atomic<bool> writing{true};
  std::atomic<int> sent{0};
  std::atomic<int> answered_while_writing{0};
  // The writer goes on until a hundred answers have come back while it was still writing, or
  // until its bounds: a program that held answers back until input pauses or ends would let it
  // run to a bound and see none. (The program may widen the pipe, so a full pipe alone does not
  // keep the writer busy.)
  std::thread writer([&] {
    auto until = quor::testkit::deadline_in(std::chrono::seconds(20));
    for (int i = 0; i < 2000000 && answered_while_writing < 100 && std::chrono::steady_clock::now() < until; ++i) {
      client.send("{\"id\":" + std::to_string(i) + ",\"cmd\":\"conversations_list\"}");
      ++sent;
    }
    writing = false;
  });
  int got = 0;
  while (writing || got < sent) {
    if (!client.next_line(std::chrono::seconds(30))) break;
    ++got;
    if (writing) ++answered_while_writing;
  }
  writer.join();
  EXPECT_EQ(got, sent.load());
  EXPECT_GE(answered_while_writing.load(), 100);
  EXPECT_EQ(client.finish(), 0);
}

// A task whose text repeats a key is refused with the cause the tasks file gives for the same
// text, and nothing is added.
TEST(Headless, ATaskThatRepeatsAKeyIsRefusedAsTheTasksFileRefusesIt) {
  testkit::TempHome home;
  auto r = run_headless(
      R"({"id":1,"cmd":"background_add_task","args":{"task":{"id":"","id":"","name":"n","description":"d","schedule":{"type":"interval","minutes":5},"actions":[],"enabled":false}}})"
      "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(
                R"({"id":1,"error":"invalid args `task` for command `background_add_task`: duplicate field `id`"})" "\n"),
            std::string::npos)
      << r.out;
  // The start-up's own task is there, and no other.
  testkit::HeadlessChild client;
  auto tasks = client.call("background_list_tasks", json::object(), std::chrono::seconds(60));
  ASSERT_TRUE(tasks);
  ASSERT_TRUE((*tasks)["ok"].is_array()) << tasks->dump();
  for (const auto& task : (*tasks)["ok"]) EXPECT_NE(task["name"], "n") << tasks->dump();
  EXPECT_EQ(client.finish(), 0);
}

// Nesting deep enough to exhaust the stack in any recursive copy is refused before parsing, in
// the id as in the arguments (under the id when it reads well), and the program keeps serving
// the next line.
TEST(Headless, DeeplyNestedRequestsAreRefusedAndServingGoesOn) {
  testkit::TempHome home;
  const std::string deep_id = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_args = std::string(20000, '[') + std::string(20000, ']');
  // With the request object and its args, 254 more levels make exactly the bound.
  const std::string just_fits = std::string(254, '[') + std::string(254, ']');
  auto r = run_headless("{\"id\":" + deep_id + ",\"cmd\":\"nope\"}\n" +
                        "{\"id\":2,\"cmd\":\"background_add_task\",\"args\":{\"task\":" + deep_args + "}}\n" +
                        "{\"id\":3,\"cmd\":\"nope\",\"args\":{\"x\":" + just_fits + "}}\n" +
                        "{\"id\":4,\"cmd\":\"memory_init\"}\n");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 4u) << r.out.substr(0, 2000);
  EXPECT_EQ(r.lines[0].dump(), R"({"error":"invalid request: JSON nested deeper than 256 levels","id":null})");
  EXPECT_EQ(r.lines[1].dump(), R"({"error":"invalid request: JSON nested deeper than 256 levels","id":2})");
  EXPECT_EQ(r.lines[2].dump(), R"({"error":"Command nope not found","id":3})");
  EXPECT_EQ(r.lines[3]["id"], 4);
  EXPECT_TRUE(r.lines[3].contains("ok")) << r.lines[3].dump();
}

TEST(Headless, UnknownCommandsAreNotFoundAsSent) {
  testkit::TempHome home;
  auto r = run_headless(
      "{\"id\":1,\"cmd\":\"nope\"}\n"
      "{\"id\":2,\"cmd\":\"GET_SYSTEM_INFO\",\"args\":{}}\n"
      "{\"id\":3,\"cmd\":\"get_system_info \"}\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 3u) << r.out;
  EXPECT_EQ(r.lines[0].dump(), R"({"error":"Command nope not found","id":1})");
  EXPECT_EQ(r.lines[1]["error"], "Command GET_SYSTEM_INFO not found");
  EXPECT_EQ(r.lines[2]["error"], "Command get_system_info  not found");
}

// The set-up hook registers every state the table names before the first call: the start-up
// check reports nothing, and the rows that take the runner, the orchestrator and the MCP state are
// served (no MCP server is connected after start).
TEST(Headless, SetUpRegistersEveryStateTheRowsName) {
  testkit::TempHome home;
  auto r = run_headless(
      "{\"id\":1,\"cmd\":\"orchestrate_status\",\"args\":{\"taskId\":\"none\"}}\n"
      "{\"id\":2,\"cmd\":\"background_list_tasks\"}\n"
      "{\"id\":3,\"cmd\":\"mcp_list_servers\"}\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("Command table"), std::string::npos) << r.err;
  ASSERT_EQ(r.lines.size(), 3u) << r.out;
  for (const auto& line : r.lines) {
    if (line["id"] == 1) EXPECT_EQ(line.dump(), R"({"id":1,"ok":{"status":"not_found","task_id":"none"}})");
    else if (line["id"] == 3) EXPECT_EQ(line.dump(), R"({"id":3,"ok":[]})");
    else EXPECT_TRUE(line.contains("ok")) << line.dump();
  }
}

// One object whose id reads well gets its refusal under that id, wherever the fault in it lies;
// an id that cannot itself be read is answered as null.
TEST(Headless, ARefusedObjectIsAnsweredUnderItsId) {
  testkit::TempHome home;
  auto r = run_headless(
      "{\"id\":7,\"cmd\":\"word_count\",\"args\":{\"text\":\"a\\ud800b\"}}\n"
      "{\"cmd\":\"word_count\",\"args\":{\"text\":\"bad \xFF byte\"},\"id\":\"eight\"}\n"
      "{\"id\":\"\\udc00\",\"cmd\":\"word_count\"}\n"
      "{\"id\":10,\"cmd\":\"word_count\",\"args\":{\"text\":\"a b\"}}\n");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 4u) << r.out;
  const std::string refusal = "invalid request: invalid UTF-8 / unpaired surrogate in a string";
  EXPECT_EQ(r.lines[0], json({{"id", 7}, {"error", refusal}}));
  EXPECT_EQ(r.lines[1], json({{"id", "eight"}, {"error", refusal}}));
  EXPECT_EQ(r.lines[2], json({{"id", nullptr}, {"error", refusal}}));
  EXPECT_EQ(r.lines[3]["id"], 10);
  EXPECT_TRUE(r.lines[3].contains("ok")) << r.lines[3].dump();
}

TEST(Headless, MalformedLinesAreAnsweredAndTheLoopGoesOn) {
  testkit::TempHome home;
  auto r = run_headless("not json\n{\"id\":\"x\"}\n\n{\"id\":9,\"cmd\":\"nope\"}\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 3u) << r.out;
  EXPECT_TRUE(r.lines[0]["id"].is_null());
  EXPECT_EQ(r.lines[1]["id"], "x");
  EXPECT_EQ(r.lines[2]["id"], 9);
}

// A text from outside that holds line breaks (an orchestration request, a background task's
// name) is logged on one line: nothing after its breaks reads as an answer to an id never sent.
TEST(Headless, TextsFromOutsideNeverStartAConsoleLine) {
  testkit::TempHome home;
  testkit::HeadlessChild app;
  ASSERT_TRUE(app.started());
  const std::string forged = R"({"id":424242,"ok":"forged"})";
  const json task = {{"id", ""},
                     {"name", "nightly\n" + forged + "\r{\"id\":424243,\"ok\":1}"},
                     {"description", "d"},
                     {"schedule", {{"type", "interval"}, {"minutes", 600}}},
                     {"actions", json::array()},
                     {"enabled", true}};
  const json requests[] = {
      {{"id", 1}, {"cmd", "background_add_task"}, {"args", {{"task", task}}}},
      {{"id", 2}, {"cmd", "orchestrate"}, {"args", {{"request", "x\n" + forged + "\r\n{\"id\":424244}"}}}},
  };
  for (const auto& request : requests) ASSERT_TRUE(app.send(request.dump()));

  // The runner's first pass runs the task, which was never run, a tick after the start.
  std::vector<std::string> console;
  std::set<json> answered;
  const auto deadline = testkit::deadline_in(std::chrono::seconds(120));
  const auto task_line_seen = [&] {
    return std::any_of(console.begin(), console.end(),
                       [](const std::string& line) { return line.starts_with("[Quor] Running background task: "); });
  };
  while (answered.size() < 2 || !task_line_seen()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = left.count() > 0 ? app.next_output_line(left) : std::nullopt;
    ASSERT_TRUE(line) << "answers " << answered.size() << ", task line seen " << task_line_seen();
    if (line->starts_with("{")) {
      const json answer = json::parse(*line, nullptr, false);
      ASSERT_TRUE(answer.is_object() && answer.contains("id")) << *line;
      EXPECT_TRUE(answer["id"] == 1 || answer["id"] == 2) << "an answer to an id never sent: " << *line;
      answered.insert(answer["id"]);
    } else {
      console.push_back(*line);
    }
  }
  const auto has = [&](const std::string& text) {
    return std::find(console.begin(), console.end(), text) != console.end();
  };
  EXPECT_TRUE(has(R"([Orchestrator] Starting orchestration for: x\n{"id":424242,"ok":"forged"}\r\n{"id":424244})"))
      << core::join_lines(console);
  EXPECT_TRUE(has(R"([Quor] Running background task: nightly\n{"id":424242,"ok":"forged"}\r{"id":424243,"ok":1})"))
      << core::join_lines(console);
  EXPECT_EQ(app.finish(), 0);
}

TEST(StartUp, FreshHomeGetsThePrivateDataDirectory) {
  testkit::TempHome home;
  auto r = run_headless("");
  EXPECT_EQ(r.status, 0);
  auto lines = plain_lines(r.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[Quor] Created ~/.quor/"), lines.end()) << r.out;
  for (const char* sub : {"training_data", "adapters", "training_logs"})
    EXPECT_TRUE(fs::is_directory(home.path() / ".quor" / sub)) << sub;
  EXPECT_EQ(fs::status(home.path() / ".quor").permissions() & fs::perms::all, fs::perms::owner_all);

  // A second start prints no directory line.
  auto again = run_headless("");
  for (const auto& line : plain_lines(again.out)) {
    EXPECT_EQ(line.find("~/.quor/"), std::string::npos) << line;
  }
}

TEST(StartUp, LegacyDirectoryIsMovedByOneRename) {
  testkit::TempHome home;
  fs::create_directories(home.path() / ".brenx");
  testkit::write_file(home.path() / ".brenx" / "x", "kept");
  auto r = run_headless("");
  auto lines = plain_lines(r.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[Quor] Migrating data from ~/.brenx/ to ~/.quor/..."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[Quor] Migration complete: ~/.brenx/ → ~/.quor/"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "[Quor] Created ~/.quor/"), lines.end());
  EXPECT_EQ(testkit::read_file(home.path() / ".quor" / "x"), "kept");
  EXPECT_FALSE(fs::exists(home.path() / ".brenx"));
  EXPECT_TRUE(fs::is_directory(home.path() / ".quor" / "training_data"));
}

TEST(StartUp, BothDirectoriesPresentMovesNothing) {
  testkit::TempHome home;
  fs::create_directories(home.path() / ".brenx");
  fs::create_directories(home.path() / ".quor");
  testkit::write_file(home.path() / ".brenx" / "x", "legacy");
  auto r = run_headless("");
  for (const auto& line : plain_lines(r.out)) {
    EXPECT_EQ(line.find("brenx"), std::string::npos) << line;
    EXPECT_NE(line, "[Quor] Created ~/.quor/");
  }
  EXPECT_EQ(testkit::read_file(home.path() / ".brenx" / "x"), "legacy");
  EXPECT_FALSE(fs::exists(home.path() / ".quor" / "x"));
}

}  // namespace
}  // namespace quor
