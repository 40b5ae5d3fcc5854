// The orchestrator's own overhead: a three-subtask orchestration against a fake server that answers
// at once, against the same HTTP round trips (probe, plan, three workers, synthesis) made directly
// one after another, measured in the same run. Prints the ratio; never fails on time.
#include <chrono>
#include <cstdio>

#include "core/http.hpp"
#include "core/runtime.hpp"
#include "support/fake_ollama.hpp"
#include "orchestrator/orchestrator.hpp"

using namespace quor;
using namespace quor::orchestrator;

int main() {
  json plan = {{"subtasks",
                {{{"description", "a"}, {"tools", json::array()}, {"requires_cloud", false}},
                 {{"description", "b"}, {"tools", json::array()}, {"requires_cloud", false}},
                 {{"description", "c"}, {"tools", json::array()}, {"requires_cloud", false}}}},
               {"synthesis_prompt", "merge"}};
  testing::FakeOllama server([&](const json& request) {
    if (testing::message_content(request, "system") == DECOMPOSITION_PROMPT) return testing::chat_answer(plan.dump());
    return testing::chat_answer("ok");
  });

  core::Runtime runtime(kMaxParallelWorkers, 1);
  Orchestrator orchestrator(runtime, server.inference());

  const int rounds = 200;
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto r = orchestrator.run_orchestrated("bench request");
    if (!r || r->subtask_results.size() != 3) return 1;
  }
  auto orchestrated = Clock::now() - t0;

  auto bodies = server.chat_requests();
  std::vector<std::string> sample;
  for (std::size_t i = 0; i < 5 && i < bodies.size(); ++i) sample.push_back(bodies[i].dump());
  auto t1 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (!core::http_get(server.base_url() + "/api/tags", std::chrono::milliseconds(2000))) return 1;
    for (const auto& body : sample) {
      if (!core::http_post_json(server.base_url() + "/api/chat", body, std::chrono::milliseconds(120000))) return 1;
    }
  }
  auto direct = Clock::now() - t1;

  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("[bench] orchestrate x%d: %.1f ms, direct round trips: %.1f ms, ratio %.2f\n", rounds, ms(orchestrated),
              ms(direct), ms(orchestrated) / ms(direct));
  return 0;
}
