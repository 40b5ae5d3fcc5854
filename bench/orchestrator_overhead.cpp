// The orchestrator's own overhead: a three-subtask orchestration against a fake server that answers
// at once, against the same HTTP round trips (probe, plan, three workers, synthesis) made directly
// one after another. The two sides alternate in blocks, so a change of load falls on both; each
// run's ratio is the sum over its blocks, and the figure is the median of five runs with their
// spread (highest minus lowest). Never fails on time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "machine_load.hpp"
#include "smoke_size.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "orchestrator/orchestrator.hpp"
#include "support/fake_ollama.hpp"

using namespace quor;
using namespace quor::orchestrator;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  const quor::bench::MachineLoad load;
  json plan = {{"subtasks",
                {{{"description", "a"}, {"tools", json::array()}, {"requires_cloud", false}},
                 {{"description", "b"}, {"tools", json::array()}, {"requires_cloud", false}},
                 {{"description", "c"}, {"tools", json::array()}, {"requires_cloud", false}}}},
               {"synthesis_prompt", "merge"}};
  testing::FakeOllama server([&](const json& request) {
    if (testing::message_content(request, "system") == kDecompositionPrompt) return testing::chat_answer(plan.dump());
    return testing::chat_answer("ok");
  });

  core::Runtime runtime(kMaxParallelWorkers, 1);
  // Its agents are never asked to call a tool, so they need no home.
  Orchestrator orchestrator(runtime, server.inference(), std::filesystem::path());

  // One orchestration first, to record the requests the direct side repeats.
  if (auto r = orchestrator.run_orchestrated("bench request"); !r || r->subtask_results.size() != 3) return 1;
  auto bodies = server.chat_requests();
  std::vector<std::string> sample;
  for (std::size_t i = 0; i < 5 && i < bodies.size(); ++i) sample.push_back(bodies[i].dump());

  auto orchestrate = [&](int n) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      auto r = orchestrator.run_orchestrated("bench request");
      if (!r || r->subtask_results.size() != 3) std::exit(1);
    }
    return Clock::now() - t0;
  };
  auto direct = [&](int n) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (!core::http_get(server.base_url() + "/api/tags", std::chrono::milliseconds(2000))) std::exit(1);
      for (const auto& body : sample) {
        if (!core::http_post_json(server.base_url() + "/api/chat", body, std::chrono::milliseconds(120000)))
          std::exit(1);
      }
    }
    return Clock::now() - t0;
  };

  const int kRuns = quor::bench::sized(5, 1), kBlocks = quor::bench::sized(10, 2), kPerBlock = quor::bench::sized(20, 2);
  std::vector<double> ratios;
  double orchestrated_ms = 0, direct_ms = 0;
  for (int run = 0; run < kRuns; ++run) {
    Clock::duration o{}, d{};
    for (int block = 0; block < kBlocks; ++block) {
      if (block % 2 == 0) {
        o += orchestrate(kPerBlock);
        d += direct(kPerBlock);
      } else {
        d += direct(kPerBlock);
        o += orchestrate(kPerBlock);
      }
    }
    ratios.push_back(ms(o) / ms(d));
    orchestrated_ms += ms(o);
    direct_ms += ms(d);
  }
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  const int per_run = kBlocks * kPerBlock;
  std::printf("[bench] per run: orchestrate x%d %.1f ms, direct round trips %.1f ms (means of %d runs)\n", per_run,
              orchestrated_ms / kRuns, direct_ms / kRuns, kRuns);
  std::printf("[bench] orchestrate/direct ratio: %.2f (spread %.2f over %d runs; goal: at most 1.2, spread under 0.2)\n",
              sorted[kRuns / 2], sorted.back() - sorted.front(), kRuns);
  return 0;
}
