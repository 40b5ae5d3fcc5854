#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "core/http.hpp"
#include "core/runtime.hpp"
#include "fake_ollama.hpp"
#include "orchestrator/commands.hpp"
#include "testkit.hpp"
#include "text_pattern.hpp"
#include "orchestrator/orchestrator.hpp"

namespace quor::orchestrator {
namespace {

namespace fs = std::filesystem;
using testing::chat_answer;
using testing::FakeOllama;
using testing::http_failure;
using testing::message_content;

enum class Kind { Decomposition, Worker, Synthesis, Single, Other };

Kind kind_of(const json& request) {
  std::string system = message_content(request, "system");
  if (system == kDecompositionPrompt) return Kind::Decomposition;
  if (system == kWorkerAgentPrompt) return Kind::Worker;
  if (system == kSingleAgentPrompt) return Kind::Single;
  if (system.rfind("You are a synthesis agent.", 0) == 0) return Kind::Synthesis;
  return Kind::Other;
}

// Answers each step of an orchestration: the plan, the workers by their description, the
// synthesis and the single agent.
struct Script {
  testkit::HttpReply decomposition = chat_answer("{}");
  std::map<std::string, testkit::HttpReply> workers;
  testkit::HttpReply synthesis = chat_answer("merged answer");
  testkit::HttpReply single = chat_answer("single answer");
  std::chrono::milliseconds worker_delay{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};

  testkit::HttpReply answer(const json& request) {
    switch (kind_of(request)) {
      case Kind::Decomposition: return decomposition;
      case Kind::Synthesis: return synthesis;
      case Kind::Single: return single;
      case Kind::Worker: {
        int now = ++in_flight;
        int seen = max_in_flight.load();
        while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(worker_delay);
        --in_flight;
        auto it = workers.find(message_content(request, "user"));
        return it != workers.end() ? it->second : chat_answer("worker answer");
      }
      default: return http_failure(400, "unexpected request");
    }
  }
};

std::string plan_json(const std::vector<std::string>& descriptions, const std::string& synthesis = "Combine it") {
  json subtasks = json::array();
  for (const auto& d : descriptions) subtasks.push_back({{"description", d}, {"tools", {"read_file"}}, {"requires_cloud", false}});
  return json{{"subtasks", subtasks}, {"synthesis_prompt", synthesis}}.dump();
}

class Orchestrate : public ::testing::Test {
 protected:
  // A fresh orchestrator of this test talking to `server`, registered as the rows' state.
  Orchestrator& use(core::InferenceServer server) {
    orchestrator_ = std::make_shared<Orchestrator>(runtime_, std::move(server), home_.path());
    states_ = std::make_unique<core::StateRegistry>();
    states_->add(orchestrator_);
    return *orchestrator_;
  }

  // Runs a row through the dispatcher's checks; with a server, against a fresh orchestrator for
  // it, else against the orchestrator of the last run (so status queries find its records).
  core::CommandResult run(const std::string& name, const json& args,
                          std::optional<core::InferenceServer> server = std::nullopt) {
    if (server || !orchestrator_) use(server.value_or(core::InferenceServer{}));
    for (const auto& row : orchestrator_commands(home_.path()))
      if (row.name == name) return testkit::call_row(row, args, *states_);
    return core::fail("no row " + name);
  }

  std::vector<json> requests_of(const FakeOllama& server, Kind kind) {
    std::vector<json> out;
    for (auto& r : server.chat_requests()) {
      if (kind_of(r) == kind) out.push_back(r);
    }
    return out;
  }

  testkit::TempHome home_;
  core::Runtime runtime_{kMaxParallelWorkers, 1};
  std::shared_ptr<Orchestrator> orchestrator_;
  std::unique_ptr<core::StateRegistry> states_;
};

TEST_F(Orchestrate, ThreeSubtasksOneFailing) {
  Script script;
  script.decomposition = chat_answer("```json\n" + plan_json({"List files", "Search code", "Git status"},
                                                             "Combine results about the repo") +
                                     "\n```");
  script.workers["List files"] = chat_answer("files ok");
  script.workers["Search code"] = http_failure(500, "boom");
  script.workers["Git status"] = chat_answer("git ok");
  FakeOllama server([&](const json& r) { return script.answer(r); });

  ::testing::internal::CaptureStdout();
  auto answer = run("orchestrate", {{"request", "Review the repo"}}, server.inference());
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(out, "[Orchestrator] Starting orchestration for: Review the repo\n");

  const json& record = *answer;
  EXPECT_EQ(record["agents_used"], 2);
  EXPECT_EQ(record["final_response"], "merged answer");
  std::string id = record["task_id"];
  ASSERT_EQ(record["subtask_results"].size(), 3u);
  EXPECT_EQ(record["subtask_results"][0].dump(),
            json({{"description", "List files"}, {"id", id + "-sub-0"}, {"requires_cloud", false},
                  {"result", "files ok"}, {"status", "completed"}, {"tools", {"read_file"}}})
                .dump());
  EXPECT_EQ(record["subtask_results"][1]["status"], "failed");
  EXPECT_EQ(record["subtask_results"][1]["result"], "Subtask failed: Ollama error (500 Internal Server Error): boom");
  EXPECT_EQ(record["subtask_results"][2]["id"], id + "-sub-2");
  // Keys in alphabetical order at every level.
  EXPECT_EQ(record.dump().rfind(R"({"agents_used":2,"duration_ms":)", 0), 0u);

  auto synthesis = requests_of(server, Kind::Synthesis);
  ASSERT_EQ(synthesis.size(), 1u);
  EXPECT_EQ(message_content(synthesis[0], "user"),
            "Original request: Review the repo\n\n--- Agent Results ---\n\n"
            "Agent 1 [COMPLETED]: List files\nResult: files ok\n\n---\n\n"
            "Agent 2 [FAILED]: Search code\nResult: Subtask failed: Ollama error (500 Internal Server Error): boom"
            "\n\n---\n\n"
            "Agent 3 [COMPLETED]: Git status\nResult: git ok");
  EXPECT_EQ(message_content(synthesis[0], "system"),
            "You are a synthesis agent. You received results from 3 parallel worker agents. Combine their outputs "
            "into a single coherent response for the user. Be concise and well-structured. Use markdown "
            "formatting.\n\nSynthesis instruction: Combine results about the repo");
  EXPECT_EQ(synthesis[0]["options"].dump(), R"({"num_ctx":8192,"temperature":0.5})");
  EXPECT_FALSE(synthesis[0].contains("tools"));

  auto decomposition = requests_of(server, Kind::Decomposition);
  ASSERT_EQ(decomposition.size(), 1u);
  EXPECT_EQ(message_content(decomposition[0], "user"), "Review the repo");
  EXPECT_EQ(decomposition[0]["options"].dump(), R"({"num_ctx":4096,"temperature":0.3})");
  auto workers = requests_of(server, Kind::Worker);
  ASSERT_EQ(workers.size(), 3u);
  for (const auto& w : workers) {
    EXPECT_EQ(w["options"].dump(), R"({"num_ctx":4096,"temperature":0.5})");
    EXPECT_EQ(w["tools"].size(), 6u);
  }

  EXPECT_EQ(run("orchestrate_status", {{"taskId", id}}), answer);
  EXPECT_EQ(run("orchestrate_status", {{"taskId", "nope"}})->dump(), R"({"status":"not_found","task_id":"nope"})");
}

TEST_F(Orchestrate, OfflineFailsWithoutAModelCall) {
  FakeOllama server([](const json&) { return chat_answer("should not be asked"); });
  server.set_tags_status(503);
  ::testing::internal::CaptureStdout();
  auto answer = run("orchestrate", {{"request", "anything"}}, server.inference());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer.error(), "Ollama is offline \xE2\x80\x94 cannot orchestrate. Falling back to single-agent mode.");
  EXPECT_EQ(out, "[Orchestrator] Starting orchestration for: anything\n");
  for (const auto& r : server.requests()) EXPECT_NE(r.method, "POST");

  core::InferenceServer dead;
  {
    FakeOllama gone([](const json&) { return chat_answer("x"); });
    dead = gone.inference();
  }
  EXPECT_FALSE(is_ollama_online(dead));
  EXPECT_EQ(use(dead).run_orchestrated("x").error(), kOfflineText);
  // A closed port is refused at once, not waited out: the check's own request fails to connect.
  auto tags = core::http_get(dead.base_url() + "/api/tags", std::chrono::milliseconds(2000));
  ASSERT_FALSE(tags);
  EXPECT_EQ(tags.error().kind, core::HttpErrorKind::Connect) << tags.error().message;
}

TEST_F(Orchestrate, ZeroSubtasksFallBackToTheSingleAgent) {
  Script script;
  script.decomposition = chat_answer(R"({"subtasks": [], "synthesis_prompt": "x"})");
  FakeOllama server([&](const json& r) { return script.answer(r); });
  ::testing::internal::CaptureStdout();
  auto answer = run("orchestrate", {{"request", "hello"}}, server.inference());
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(out,
            "[Orchestrator] Starting orchestration for: hello\n"
            "[Orchestrator] Decomposition failed (Decomposition returned zero subtasks), falling back to single agent\n");
  std::string id = (*answer)["task_id"];
  EXPECT_EQ((*answer)["agents_used"], 1);
  EXPECT_EQ((*answer)["final_response"], "single answer");
  ASSERT_EQ((*answer)["subtask_results"].size(), 1u);
  EXPECT_EQ((*answer)["subtask_results"][0].dump(),
            json({{"description", "hello"}, {"id", id + "-single"}, {"requires_cloud", false},
                  {"result", "single answer"}, {"status", "completed"}, {"tools", json::array()}})
                .dump());
  auto single = requests_of(server, Kind::Single);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0]["options"].dump(), R"({"num_ctx":8192,"temperature":0.7})");
  EXPECT_EQ(single[0]["tools"].size(), 6u);
  EXPECT_EQ(run("orchestrate_status", {{"taskId", id}})->dump(),
            json({{"status", "not_found"}, {"task_id", id}}).dump());
}

TEST(Decomposition, CausesNameTheField) {
  const std::string sub_ok = R"({"description":"d","tools":["a"],"requires_cloud":false})";
  const std::pair<std::string, std::string> cases[] = {
      {R"([])", "invalid type: expected struct DecompositionOutput"},
      {R"({"synthesis_prompt":"s"})", "missing field `subtasks`"},
      {R"({"subtasks":{}})", "invalid type: expected a sequence for `subtasks`"},
      {R"({"subtasks":[1]})", "invalid type: expected struct DecomposedSubtask"},
      {R"({"subtasks":[{"tools":[],"requires_cloud":true}]})", "missing field `description`"},
      {R"({"subtasks":[{"description":null,"tools":[],"requires_cloud":true}]})",
       "invalid type: expected a string for `description`"},
      {R"({"subtasks":[{"description":"d","tools":"a","requires_cloud":true}]})",
       "invalid type: expected a sequence for `tools`"},
      {R"({"subtasks":[{"description":"d","tools":[1],"requires_cloud":true}]})",
       "invalid type: expected a string in `tools`"},
      {R"({"subtasks":[{"description":"d","tools":[]}]})", "missing field `requires_cloud`"},
      {R"({"subtasks":[{"description":"d","tools":[],"requires_cloud":"no"}]})",
       "invalid type: expected a boolean for `requires_cloud`"},
      {"{\"subtasks\":[" + sub_ok + "]}", "missing field `synthesis_prompt`"},
      {"{\"subtasks\":[" + sub_ok + "],\"synthesis_prompt\":2}", "invalid type: expected a string for `synthesis_prompt`"},
      {"{\"subtasks\":" + std::string(300, '[') + std::string(300, ']') + "}", "JSON nested deeper than 256 levels"},
  };
  for (const auto& [text, cause] : cases) {
    auto r = parse_decomposition(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), cause) << text;
  }
  auto ok = parse_decomposition("{\"subtasks\":[" + sub_ok + "],\"synthesis_prompt\":\"s\"}");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->subtasks.at(0).tools, std::vector<std::string>{"a"});
}

TEST_F(Orchestrate, DecompositionAnswersThatFallBack) {
  struct Case {
    std::string answer;
    std::string reason_prefix;
  };
  const Case cases[] = {
      {plan_json({"a"}) + " That is the plan.", "Failed to parse decomposition JSON: "},
      {R"({"subtasks":[{"description":"a","tools":[]}],"synthesis_prompt":"x"})", "Failed to parse decomposition JSON: "},
      {"no json here at all", "Could not extract JSON from response: no json here at all"},
  };
  for (const auto& c : cases) {
    Script script;
    script.decomposition = chat_answer(c.answer);
    FakeOllama server([&](const json& r) { return script.answer(r); });
    ::testing::internal::CaptureStdout();
    auto r = use(server.inference()).run_orchestrated("req");
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->final_response, "single answer");
    EXPECT_EQ(out.rfind("[Orchestrator] Decomposition failed (" + c.reason_prefix, 0), 0u) << out;
    EXPECT_TRUE(requests_of(server, Kind::Worker).empty());
  }
  {
    Script script;
    script.decomposition = http_failure(500, "down");
    script.single = http_failure(500, "still down");
    FakeOllama server([&](const json& r) { return script.answer(r); });
    ::testing::internal::CaptureStdout();
    auto r = use(server.inference()).run_orchestrated("req");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.error(), "Ollama error (500 Internal Server Error): still down");
    EXPECT_EQ(out,
              "[Orchestrator] Decomposition failed (Ollama error (500 Internal Server Error): down), falling back to "
              "single agent\n");
  }
}

TEST_F(Orchestrate, ExtractJson) {
  struct Case {
    std::string text;
    core::Result<std::string> expected;
  };
  const Case cases[] = {
      {"  {\"a\":1} trailing ", std::string("{\"a\":1} trailing")},
      {"Here:\n```json\n {\"a\":1}\n```\nbye", std::string("{\"a\":1}")},
      {"```json\nnot an object\n```", std::string("not an object")},
      {"```\n{\"b\":2}\n```", std::string("{\"b\":2}")},
      {"```\nplain\n``` then {\"c\":3} end", std::string("{\"c\":3}")},
      {"Sure! The plan is {\"d\":4} and {\"e\":5} ok", std::string("{\"d\":4} and {\"e\":5}")},
      {"} backwards {", core::fail("Could not extract JSON from response: } backwards {")},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json(c.text), c.expected) << c.text;

  // The quoted part stops before a character that straddles byte 200.
  std::string long_text = std::string(199, 'x') + "\xC3\xA9" + "rest";
  EXPECT_EQ(extract_json(long_text).error(), "Could not extract JSON from response: " + std::string(199, 'x'));
}

TEST_F(Orchestrate, SynthesisFailureShowsRawResults) {
  Script script;
  script.decomposition = chat_answer(plan_json({"one", "two", "three"}));
  script.synthesis = http_failure(503, "busy");
  FakeOllama server([&](const json& r) { return script.answer(r); });
  auto r = use(server.inference()).run_orchestrated("req");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->agents_used, 3u);
  EXPECT_EQ(r->final_response,
            "**Orchestration completed** (3 agents)\n\n"
            "Agent 1 [COMPLETED]: one\nResult: worker answer\n\n"
            "Agent 2 [COMPLETED]: two\nResult: worker answer\n\n"
            "Agent 3 [COMPLETED]: three\nResult: worker answer\n\n"
            "*Note: Synthesis step failed (Ollama error (503 Service Unavailable): busy), showing raw agent results.*");
}

TEST_F(Orchestrate, SevenSubtasksRunInParallelUnderTheCap) {
  Script script;
  script.decomposition = chat_answer(plan_json({"t0", "t1", "t2", "t3", "t4", "t5", "t6"}));
  script.worker_delay = std::chrono::milliseconds(150);
  FakeOllama server([&](const json& r) { return script.answer(r); });
  auto r = use(server.inference()).run_orchestrated("req");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->subtask_results.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(r->subtask_results[i].id, r->task_id + "-sub-" + std::to_string(i));
    EXPECT_EQ(r->subtask_results[i].description, "t" + std::to_string(i));
  }
  EXPECT_EQ(r->agents_used, 7u);
  EXPECT_GT(script.max_in_flight.load(), 1);
  EXPECT_LE(script.max_in_flight.load(), static_cast<int>(kMaxParallelWorkers));
  auto synthesis = requests_of(server, Kind::Synthesis);
  ASSERT_EQ(synthesis.size(), 1u);
  EXPECT_NE(message_content(synthesis[0], "system").find("results from 7 parallel worker agents"), std::string::npos);
}

OrchestrationPlan make_plan(const std::string& id, int n) {
  OrchestrationPlan plan;
  plan.task_id = id;
  for (int i = 0; i < n; ++i) {
    SubTask s;
    s.id = id + "-sub-" + std::to_string(i);
    s.description = "d" + std::to_string(i);
    plan.subtasks.push_back(s);
  }
  plan.synthesis_prompt = "merge";
  plan.original_request = "req";
  return plan;
}

TEST_F(Orchestrate, StartRecordWhileWorkersRunThenFinalRecord) {
  Script script;
  FakeOllama server([&](const json& r) { return script.answer(r); });
  Orchestrator& orchestrator = use(server.inference());
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto worker = [gate](SubTask s) {
    gate.wait();
    s.status = TaskStatus::Completed;
    s.result = "done " + s.description;
    return s;
  };
  std::thread runner([&] { orchestrator.execute_plan(make_plan("held-plan", 3), worker); });
  std::optional<OrchestrationResult> during;
  for (auto until = testkit::deadline_in(std::chrono::seconds(2)); !during && std::chrono::steady_clock::now() < until;) {
    during = orchestrator.get_orchestration_status("held-plan");
    if (!during) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(during);
  EXPECT_EQ(to_json(*during).dump(),
            json({{"agents_used", 3},
                  {"duration_ms", 0},
                  {"final_response", ""},
                  {"subtask_results",
                   json::array({{{"description", "d0"}, {"id", "held-plan-sub-0"}, {"requires_cloud", false}, {"result", nullptr},
                     {"status", "running"}, {"tools", json::array()}},
                    {{"description", "d1"}, {"id", "held-plan-sub-1"}, {"requires_cloud", false}, {"result", nullptr},
                     {"status", "running"}, {"tools", json::array()}},
                    {{"description", "d2"}, {"id", "held-plan-sub-2"}, {"requires_cloud", false}, {"result", nullptr},
                     {"status", "running"}, {"tools", json::array()}}})},
                  {"task_id", "held-plan"}})
                .dump());
  release.set_value();
  runner.join();
  auto after = orchestrator.get_orchestration_status("held-plan");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->final_response, "merged answer");
  EXPECT_EQ(after->agents_used, 3u);
  EXPECT_EQ(after->subtask_results[1].result, "done d1");
}

TEST_F(Orchestrate, CrashedWorkerBecomesTheErrorEntry) {
  Script script;
  FakeOllama server([&](const json& r) { return script.answer(r); });
  Orchestrator& orchestrator = use(server.inference());
  auto worker = [](SubTask s) -> SubTask {
    if (s.description == "d1") throw std::runtime_error("worker blew up");
    s.status = TaskStatus::Completed;
    s.result = "fine";
    return s;
  };
  auto r = orchestrator.execute_plan(make_plan("crash-plan", 3), worker);
  EXPECT_EQ(r.agents_used, 2u);
  EXPECT_EQ(to_json(r.subtask_results[1]).dump(),
            json({{"description", "Task panicked"}, {"id", "error"}, {"requires_cloud", false},
                  {"result", "Task execution panicked: worker blew up"}, {"status", "failed"},
                  {"tools", json::array()}})
                .dump());
  EXPECT_EQ(r.subtask_results[2].result, "fine");
}

TEST_F(Orchestrate, StatusMapStaysBoundedAndKeepsRunningRecords) {
  Script script;
  FakeOllama server([&](const json& r) { return script.answer(r); });
  Orchestrator& orchestrator = use(server.inference());
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::thread held([&] {
    orchestrator.execute_plan(make_plan("bound-running", 1), [gate](SubTask s) {
      gate.wait();
      s.status = TaskStatus::Completed;
      return s;
    });
  });
  while (!orchestrator.get_orchestration_status("bound-running")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto instant = [](SubTask s) {
    s.status = TaskStatus::Completed;
    return s;
  };
  const std::size_t n = kMaxStoredOrchestrations + 10;
  for (std::size_t i = 0; i < n; ++i) orchestrator.execute_plan(make_plan("bound-" + std::to_string(i), 1), instant);
  EXPECT_TRUE(orchestrator.get_orchestration_status("bound-running"));
  EXPECT_FALSE(orchestrator.get_orchestration_status("bound-0"));
  EXPECT_TRUE(orchestrator.get_orchestration_status("bound-" + std::to_string(n - 1)));
  release.set_value();
  held.join();
  EXPECT_TRUE(orchestrator.get_orchestration_status("bound-running"));
}

// Each orchestrator keeps its own records: a status query never sees another one's runs.
TEST_F(Orchestrate, RecordsBelongToTheirOrchestrator) {
  Script script;
  FakeOllama server([&](const json& r) { return script.answer(r); });
  auto instant = [](SubTask s) {
    s.status = TaskStatus::Completed;
    return s;
  };
  Orchestrator other(runtime_, server.inference(), home_.path());
  other.execute_plan(make_plan("elsewhere", 2), instant);
  Orchestrator& mine = use(server.inference());
  EXPECT_FALSE(mine.get_orchestration_status("elsewhere"));
  EXPECT_EQ(run("orchestrate_status", {{"taskId", "elsewhere"}})->dump(),
            R"({"status":"not_found","task_id":"elsewhere"})");
  ASSERT_TRUE(other.get_orchestration_status("elsewhere"));
  EXPECT_EQ(other.get_orchestration_status("elsewhere")->agents_used, 2u);
}

TEST_F(Orchestrate, StartLineCutsBeforeAStraddlingCharacter) {
  FakeOllama server([](const json&) { return chat_answer("x"); });
  server.set_tags_status(500);
  std::string request = std::string(78, 'a') + "\xE2\x82\xAC" + "zz";
  ::testing::internal::CaptureStdout();
  run("orchestrate", {{"request", request}}, server.inference());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[Orchestrator] Starting orchestration for: " + std::string(78, 'a') + "\n");
}

TEST(TaskId, FormAndUniqueness) {
  const char* form = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{2}0-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = uuid_from_clock();
    EXPECT_TRUE(testkit::matches_pattern(id, form)) << id;
    seen.insert(id);
    std::this_thread::sleep_for(std::chrono::microseconds(5));
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace quor::orchestrator
