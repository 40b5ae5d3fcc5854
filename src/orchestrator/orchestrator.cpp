#include "orchestrator/orchestrator.hpp"

#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "core/json_read.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "orchestrator/chat.hpp"
#include "orchestrator/tools.hpp"

namespace quor::orchestrator {

const char* const kDecompositionPrompt =
    "You are a task orchestrator. Break this user request into 2-5 independent subtasks that can run in parallel. "
    "Each subtask should be self-contained and completable by a single agent.\n"
    "\n"
    "Available tools: read_file, list_files, search_code, run_command, git_status, write_file\n"
    "\n"
    "Return ONLY valid JSON, no markdown fences, no explanation:\n"
    "{\"subtasks\": [{\"description\": \"...\", \"tools\": [\"read_file\", \"search_code\"], \"requires_cloud\": "
    "false}, ...], \"synthesis_prompt\": \"Combine results about...\"}";

const char* const kSynthesisPrompt =
    "You are a synthesis agent. You received results from {} parallel worker agents. Combine their outputs into a "
    "single coherent response for the user. Be concise and well-structured. Use markdown formatting.\n\n"
    "Synthesis instruction: {}";

const char* const kWorkerAgentPrompt =
    "You are a focused worker agent. Complete the following subtask. Use the tools provided to gather information "
    "and take actions. Be concise and factual. Provide a direct, useful answer.";

const char* const kSingleAgentPrompt =
    "You are Quor, a helpful AI assistant. Provide a thorough, well-structured response.";

namespace {

using SteadyClock = std::chrono::steady_clock;

std::uint64_t millis_since(SteadyClock::time_point start) {
  auto elapsed = SteadyClock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string fill_synthesis_prompt(std::size_t count, const std::string& instruction) {
  std::string out = kSynthesisPrompt;
  auto first = out.find("{}");
  out.replace(first, 2, std::to_string(count));
  auto second = out.find("{}", first + std::to_string(count).size());
  out.replace(second, 2, instruction);
  return out;
}

// The record of one orchestrator's orchestrations, bounded: when full, the oldest finished record goes;
// running ones are never dropped, so a status query during a run always finds it.
class StatusStore {
 public:
  void put(const OrchestrationResult& record, bool finished) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(record.task_id);
    if (it != records_.end()) {
      it->second.record = record;
      it->second.finished = finished;
    } else {
      order_.push_back(record.task_id);
      records_.emplace(record.task_id, Entry{record, finished});
    }
    for (auto o = order_.begin(); records_.size() > kMaxStoredOrchestrations && o != order_.end();) {
      auto r = records_.find(*o);
      if (r != records_.end() && r->second.finished) {
        records_.erase(r);
        o = order_.erase(o);
      } else {
        ++o;
      }
    }
  }

  std::optional<OrchestrationResult> get(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(id);
    if (it == records_.end()) return std::nullopt;
    return it->second.record;
  }

 private:
  struct Entry {
    OrchestrationResult record;
    bool finished;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> records_;
  std::list<std::string> order_;
};

// Caps the workers running at once across all orchestrations of an orchestrator. A job over the
// cap waits in a queue (not on a thread); each finishing job hands its slot to the next. Shared
// with the tasks it launched, which still hand on their slot after the last waiter was answered.
class WorkerGate : public std::enable_shared_from_this<WorkerGate> {
 public:
  explicit WorkerGate(core::Runtime& runtime) : runtime_(runtime) {}

  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (running_ >= kMaxParallelWorkers) {
        waiting_.push_back(std::move(job));
        return;
      }
      ++running_;
    }
    try {
      launch(std::move(job));
    } catch (...) {
      release_slot();
      throw;
    }
  }

 private:
  void launch(std::function<void()> job) {
    runtime_.spawn([self = shared_from_this(), job = std::move(job)]() mutable {
      job();
      job = nullptr;
      for (;;) {
        std::function<void()> next;
        {
          std::lock_guard lock(self->mutex_);
          if (self->waiting_.empty()) {
            --self->running_;
            return;
          }
          next = std::move(self->waiting_.front());
          self->waiting_.pop_front();
        }
        try {
          self->launch(std::move(next));
          return;
        } catch (...) {
          // The runtime is shutting down: the dropped job's waiter sees a broken promise.
        }
      }
    });
  }

  void release_slot() {
    std::lock_guard lock(mutex_);
    --running_;
  }

  core::Runtime& runtime_;
  std::mutex mutex_;
  unsigned running_ = 0;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace

struct Orchestrator::State {
  explicit State(core::Runtime& runtime) : gate(std::make_shared<WorkerGate>(runtime)) {}
  StatusStore status;
  std::shared_ptr<WorkerGate> gate;
};

Orchestrator::Orchestrator(core::Runtime& runtime, core::InferenceServer server, std::filesystem::path home)
    : server_(std::move(server)), home_(std::move(home)), state_(std::make_unique<State>(runtime)) {}

Orchestrator::~Orchestrator() = default;

std::string to_string(TaskStatus status) {
  switch (status) {
    case TaskStatus::Pending: return "pending";
    case TaskStatus::Running: return "running";
    case TaskStatus::Completed: return "completed";
    case TaskStatus::Failed: return "failed";
  }
  return "pending";
}

json to_json(const SubTask& s) { return core::write_record(s); }

json to_json(const OrchestrationResult& r) { return core::write_record(r); }

core::Result<DecompositionOutput> parse_decomposition(const std::string& text) {
  if (!core::json_depth_within(text)) return core::fail(core::too_deep_cause());
  json doc;
  try {
    doc = json::parse(text);  // strict: anything after the object fails
  } catch (const std::exception& e) {
    return core::fail(e.what());
  }
  if (!doc.is_object()) return core::fail(core::expected_struct("DecompositionOutput"));
  const json* subtasks = QUOR_TRY(core::require_field(doc, "subtasks"));
  if (!subtasks->is_array()) return core::fail(core::expected_for("a sequence", "subtasks"));
  DecompositionOutput out;
  for (const auto& item : *subtasks) {
    if (!item.is_object()) return core::fail(core::expected_struct("DecomposedSubtask"));
    DecomposedSubtask s;
    s.description = QUOR_TRY(core::field_text(item, "description"));
    s.tools = QUOR_TRY(core::field_text_list(item, "tools"));
    s.requires_cloud = QUOR_TRY(core::field_bool(item, "requires_cloud"));
    out.subtasks.push_back(std::move(s));
  }
  out.synthesis_prompt = QUOR_TRY(core::field_text(doc, "synthesis_prompt"));
  return out;
}

bool is_ollama_online(const core::InferenceServer& server) {
  auto response = core::http_get(server.base_url() + "/api/tags", std::chrono::milliseconds(2000));
  return response && response->status >= 200 && response->status <= 299;
}

core::Result<OrchestrationResult> Orchestrator::run_orchestrated(const std::string& request) {
  const core::InferenceServer& server = server_;
  if (!is_ollama_online(server)) return core::fail(kOfflineText);

  auto decompose = [&]() -> core::Result<OrchestrationPlan> {
    const std::string answer = QUOR_TRY(ollama_chat(
        server, {{"system", kDecompositionPrompt, std::nullopt}, {"user", request, std::nullopt}}, 0.3f, 4096));
    const std::string extracted = QUOR_TRY(extract_json(answer));
    auto parsed = parse_decomposition(extracted);
    if (!parsed) return core::fail("Failed to parse decomposition JSON: " + parsed.error() + ". Raw: " + extracted);
    if (parsed->subtasks.empty()) return core::fail("Decomposition returned zero subtasks");
    OrchestrationPlan plan;
    plan.task_id = uuid_from_clock();
    for (std::size_t i = 0; i < parsed->subtasks.size(); ++i) {
      auto& d = parsed->subtasks[i];
      SubTask s;
      s.id = plan.task_id + "-sub-" + std::to_string(i);
      s.description = std::move(d.description);
      s.tools = std::move(d.tools);
      s.requires_cloud = d.requires_cloud;
      plan.subtasks.push_back(std::move(s));
    }
    plan.synthesis_prompt = std::move(parsed->synthesis_prompt);
    plan.original_request = request;
    return plan;
  };

  auto plan = decompose();
  if (!plan) return run_single_agent_fallback(server, home_, request, plan.error());
  return execute_plan(*plan);
}

SubTask execute_subtask(const core::InferenceServer& server, const std::filesystem::path& home, SubTask subtask) {
  return execute_subtask_local(server, home, std::move(subtask));
}

SubTask execute_subtask_local(const core::InferenceServer& server, const std::filesystem::path& home, SubTask subtask) {
  // Every subtask runs on the local model, whatever requires_cloud says.
  subtask.status = TaskStatus::Running;
  auto answer = ollama_chat_with_tools(server,
      {{"system", kWorkerAgentPrompt, std::nullopt}, {"user", subtask.description, std::nullopt}}, 5, 0.5f, 4096,
      native_tool_executor({.home = home}));
  if (answer) {
    subtask.status = TaskStatus::Completed;
    subtask.result = std::move(*answer);
  } else {
    subtask.status = TaskStatus::Failed;
    subtask.result = "Subtask failed: " + answer.error();
  }
  return subtask;
}

OrchestrationResult Orchestrator::execute_plan(const OrchestrationPlan& plan) {
  return execute_plan(plan, [this](SubTask s) { return execute_subtask(server_, home_, std::move(s)); });
}

OrchestrationResult Orchestrator::execute_plan(const OrchestrationPlan& plan, const SubtaskWorker& worker) {
  const core::InferenceServer& server = server_;
  auto start = SteadyClock::now();

  OrchestrationResult started;
  started.task_id = plan.task_id;
  started.subtask_results = plan.subtasks;
  for (auto& s : started.subtask_results) s.status = TaskStatus::Running;
  started.agents_used = plan.subtasks.size();
  state_->status.put(started, false);

  // Every worker is handed over before the first is awaited; each owns its copy of the subtask.
  std::vector<std::future<core::Result<SubTask>>> pending;
  pending.reserve(plan.subtasks.size());
  for (const auto& subtask : plan.subtasks) {
    auto promise = std::make_shared<std::promise<core::Result<SubTask>>>();
    pending.push_back(promise->get_future());
    try {
      state_->gate->submit([promise, worker, subtask]() mutable {
        try {
          promise->set_value(worker(std::move(subtask)));
        } catch (const std::exception& e) {
          promise->set_value(core::fail(e.what()));
        } catch (...) {
          promise->set_value(core::fail("unknown exception"));
        }
      });
    } catch (const std::exception& e) {
      promise->set_value(core::fail(e.what()));  // the runtime refused the task
    }
  }

  std::vector<SubTask> collected;
  collected.reserve(pending.size());
  for (auto& f : pending) {
    core::Result<SubTask> done = core::fail("task dropped");
    try {
      done = f.get();
    } catch (const std::exception& e) {
      done = core::fail(e.what());  // the task was dropped without running
    }
    if (done) {
      collected.push_back(std::move(*done));
    } else {
      SubTask crashed;
      crashed.id = "error";
      crashed.description = "Task panicked";
      crashed.status = TaskStatus::Failed;
      crashed.result = "Task execution panicked: " + done.error();
      collected.push_back(std::move(crashed));
    }
  }

  OrchestrationResult final_record;
  final_record.task_id = plan.task_id;
  final_record.final_response = synthesize_results(server, collected, plan.synthesis_prompt, plan.original_request);
  for (const auto& s : collected) final_record.agents_used += s.status == TaskStatus::Completed ? 1 : 0;
  final_record.subtask_results = std::move(collected);
  final_record.duration_ms = millis_since(start);
  state_->status.put(final_record, true);
  return final_record;
}

std::string synthesize_results(const core::InferenceServer& server, const std::vector<SubTask>& subtasks, const std::string& synthesis_prompt,
                               const std::string& request) {
  std::vector<std::string> blocks;
  for (std::size_t i = 0; i < subtasks.size(); ++i) {
    const auto& s = subtasks[i];
    const char* label = s.status == TaskStatus::Completed ? "COMPLETED"
                        : s.status == TaskStatus::Failed  ? "FAILED"
                                                          : "UNKNOWN";
    blocks.push_back("Agent " + std::to_string(i + 1) + " [" + label + "]: " + s.description +
                     "\nResult: " + (s.result ? *s.result : std::string("No result")));
  }
  std::string input = "Original request: " + request + "\n\n--- Agent Results ---\n\n" + core::join(blocks, "\n\n---\n\n");
  auto answer = ollama_chat(server, {{"system", fill_synthesis_prompt(subtasks.size(), synthesis_prompt), std::nullopt},
                             {"user", input, std::nullopt}},
                            0.5f, 8192);
  if (answer) return std::move(*answer);
  return "**Orchestration completed** (" + std::to_string(subtasks.size()) + " agents)\n\n" + core::join(blocks, "\n\n") +
         "\n\n*Note: Synthesis step failed (" + answer.error() + "), showing raw agent results.*";
}

core::Result<OrchestrationResult> run_single_agent_fallback(const core::InferenceServer& server, const std::filesystem::path& home,
                                                            const std::string& request, const std::string& reason) {
  auto start = SteadyClock::now();
  std::string task_id = uuid_from_clock();
  core::log_out("[Orchestrator] Decomposition failed (" + reason + "), falling back to single agent");
  std::string answer = QUOR_TRY(ollama_chat_with_tools(server,
      {{"system", kSingleAgentPrompt, std::nullopt}, {"user", request, std::nullopt}}, 5, 0.7f, 8192,
      native_tool_executor({.home = home})));
  OrchestrationResult out;
  out.task_id = task_id;
  SubTask single;
  single.id = task_id + "-single";
  single.description = request;
  single.status = TaskStatus::Completed;
  single.result = answer;
  out.subtask_results.push_back(std::move(single));
  out.final_response = std::move(answer);
  out.agents_used = 1;
  out.duration_ms = millis_since(start);
  return out;
}

std::optional<OrchestrationResult> Orchestrator::get_orchestration_status(const std::string& task_id) const {
  return state_->status.get(task_id);
}

core::Result<std::string> extract_json(const std::string& text) {
  std::string trimmed = core::trim(text);
  if (!trimmed.empty() && trimmed[0] == '{') return trimmed;

  static const std::string kFence = "```";
  if (auto pos = trimmed.find("```json"); pos != std::string::npos) {
    std::string after = trimmed.substr(pos + 7);
    if (auto end = after.find(kFence); end != std::string::npos) return core::trim(after.substr(0, end));
  }
  if (auto pos = trimmed.find(kFence); pos != std::string::npos) {
    std::string after = trimmed.substr(pos + 3);
    if (auto end = after.find(kFence); end != std::string::npos) {
      std::string inner = core::trim(after.substr(0, end));
      if (!inner.empty() && inner[0] == '{') return inner;
    }
  }
  if (auto open = trimmed.find('{'); open != std::string::npos) {
    auto close = trimmed.rfind('}');
    if (close != std::string::npos && close > open) return trimmed.substr(open, close - open + 1);
  }
  return core::fail("Could not extract JSON from response: " + std::string(core::utf8_prefix(trimmed, 200)));
}

std::string uuid_from_clock() {
  unsigned __int128 n = 0;
  std::uint64_t s = 0;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns > 0) {
    n = static_cast<unsigned __int128>(ns);
    s = static_cast<std::uint64_t>(ns % 1000000000);
  }
  int local = 0;
  auto addr = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&local) & 0xff0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(n & 0xffffffffu),
                static_cast<unsigned>((n >> 32) & 0xffffu), addr, static_cast<unsigned>(s % 16384 + 32768),
                static_cast<unsigned long long>(n >> 48));
  return buf;
}

}  // namespace quor::orchestrator
