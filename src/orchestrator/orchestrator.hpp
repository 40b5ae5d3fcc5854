#pragma once
// The orchestrator: splits a request into independent subtasks, runs one worker agent per subtask
// in parallel on the task pool, and merges their results into one answer.
//
// Orchestrator::run_orchestrated and execute_plan block their caller until every worker is done;
// call them from a blocking-pool thread (as the dispatcher runs async command bodies), never from a
// task-pool thread, since the workers themselves run on the task pool.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/inference.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"

namespace quor::core {
class Runtime;
}

namespace quor::orchestrator {

enum class TaskStatus { Pending, Running, Completed, Failed };

std::string to_string(TaskStatus status);

struct SubTask {
  std::string id;
  std::string description;
  std::vector<std::string> tools;
  bool requires_cloud = false;
  TaskStatus status = TaskStatus::Pending;
  std::optional<std::string> result;
};

struct OrchestrationResult {
  std::string task_id;
  std::vector<SubTask> subtask_results;
  std::string final_response;
  std::uint64_t agents_used = 0;
  std::uint64_t duration_ms = 0;
};

struct DecomposedSubtask {
  std::string description;
  std::vector<std::string> tools;
  bool requires_cloud = false;
};

struct DecompositionOutput {
  std::vector<DecomposedSubtask> subtasks;
  std::string synthesis_prompt;
};

struct OrchestrationPlan {
  std::string task_id;
  std::vector<SubTask> subtasks;
  std::string synthesis_prompt;
  std::string original_request;
};

extern const char* const kDecompositionPrompt;
extern const char* const kSynthesisPrompt;  // with two "{}" places
extern const char* const kWorkerAgentPrompt;
extern const char* const kSingleAgentPrompt;
inline constexpr const char* kOfflineText =
    "Ollama is offline \xE2\x80\x94 cannot orchestrate. Falling back to single-agent mode.";

// JSON forms as the commands answer them: every object's keys in alphabetical order.
QUOR_RECORD_FORM(SubTask, core::field("description", &R::description), core::field("id", &R::id),
                 core::field("requires_cloud", &R::requires_cloud), core::field("result", &R::result),
                 core::computed("status", [](const R& s) { return to_string(s.status); }),
                 core::field("tools", &R::tools))
QUOR_RECORD_FORM(OrchestrationResult, core::field("agents_used", &R::agents_used),
                 core::field("duration_ms", &R::duration_ms), core::field("final_response", &R::final_response),
                 core::field("subtask_results", &R::subtask_results), core::field("task_id", &R::task_id))
// What the status command answers for a task it does not know.
struct OrchestrationNotFound {
  std::string status = "not_found";
  std::string task_id;
};
QUOR_RECORD_FORM(OrchestrationNotFound, core::field("status", &R::status), core::field("task_id", &R::task_id))
json to_json(const SubTask& subtask);
json to_json(const OrchestrationResult& result);

core::Result<DecompositionOutput> parse_decomposition(const std::string& text);

bool is_ollama_online(const core::InferenceServer& server);

// One worker agent for one subtask; blocks for the worker's whole tool loop.
using SubtaskWorker = std::function<SubTask(SubTask)>;
// `home` is the agents' tools' home (see NativeToolOptions).
SubTask execute_subtask(const core::InferenceServer& server, const std::filesystem::path& home, SubTask subtask);
SubTask execute_subtask_local(const core::InferenceServer& server, const std::filesystem::path& home, SubTask subtask);

std::string synthesize_results(const core::InferenceServer& server, const std::vector<SubTask>& subtasks, const std::string& synthesis_prompt,
                               const std::string& request);
core::Result<OrchestrationResult> run_single_agent_fallback(const core::InferenceServer& server,
                                                            const std::filesystem::path& home, const std::string& request,
                                                            const std::string& reason);

core::Result<std::string> extract_json(const std::string& text);
// A task id shaped like a version-4 UUID but made from the clock's nanoseconds and a stack
// address, not from a random source: a label for one orchestration, never a secret.
std::string uuid_from_clock();

// How many worker agents of all orchestrations may run at once; the rest wait in order, without
// holding a pool thread, until one finishes.
inline constexpr unsigned kMaxParallelWorkers = 4;
// How many records the status map keeps; the oldest finished ones go first, running ones stay.
inline constexpr std::size_t kMaxStoredOrchestrations = 256;

// The orchestrations of one application: the inference server they talk to, the home their agents'
// tools work in, the runtime their workers run on, the gate that caps the workers running at once
// and the record of every orchestration for status queries. `main`'s set-up hook creates one and registers it as the
// state of the orchestrate rows; tests create their own.
class Orchestrator {
 public:
  // `runtime` must outlive the orchestrator and every plan it runs.
  Orchestrator(core::Runtime& runtime, core::InferenceServer server, std::filesystem::path home);
  ~Orchestrator();
  Orchestrator(const Orchestrator&) = delete;
  Orchestrator& operator=(const Orchestrator&) = delete;

  // Plans the request with the model, runs the plan, or falls back to a single agent when the
  // plan cannot be had; fails at once when the server is offline.
  core::Result<OrchestrationResult> run_orchestrated(const std::string& request);

  OrchestrationResult execute_plan(const OrchestrationPlan& plan);
  // The same with another worker (tests use it to crash a worker or hold one back).
  OrchestrationResult execute_plan(const OrchestrationPlan& plan, const SubtaskWorker& worker);

  // The running or finished record of an orchestration of this orchestrator.
  std::optional<OrchestrationResult> get_orchestration_status(const std::string& task_id) const;

  const core::InferenceServer& server() const { return server_; }

 private:
  struct State;
  core::InferenceServer server_;
  std::filesystem::path home_;
  std::unique_ptr<State> state_;
};

}  // namespace quor::orchestrator
