// Cost of the process runner against the bare minimum (posix_spawn + waitpid) for /bin/true,
// both measured in the same run so the machine's own speed cancels out. Goal: ratio <= 1.2.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "machine_load.hpp"
#include "smoke_size.hpp"
#include "core/process.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool bare_once() {
  char arg0[] = "/bin/true";
  char* argv[] = {arg0, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runner_once(const quor::core::ProcessOptions& options) {
  auto out = quor::core::run_process(options);
  return out && out->exit_code == 0;
}

void fail_run() {
  std::fprintf(stderr, "[Bench] a run of /bin/true failed\n");
  std::exit(1);
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }

}  // namespace

int main(int argc, char** argv) {
  const quor::bench::MachineLoad load;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : quor::bench::sized(2000, 20);
  quor::core::ProcessOptions options;
  options.argv = {"/bin/true"};

  // Warm both paths (page cache, first-use set-up) before timing.
  for (int i = 0; i < 20; ++i) {
    bare_once();
    runner_once(options);
  }
  // The two sides alternate run by run (which one goes first alternating too), so that a change
  // in the machine's load during the benchmark reaches both alike.
  std::vector<double> bare, runner;
  bare.reserve(runs);
  runner.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    for (int side = 0; side < 2; ++side) {
      bool bare_turn = (side == 0) == (i % 2 == 0);
      auto start = Clock::now();
      if (bare_turn) {
        if (!bare_once()) fail_run();
        bare.push_back(micros_since(start));
      } else {
        if (!runner_once(options)) fail_run();
        runner.push_back(micros_since(start));
      }
    }
  }

  std::printf("[Bench] spawn of /bin/true, %d runs each\n", runs);
  std::printf("[Bench] posix_spawn + waitpid: median %.1f us, mean %.1f us per run\n", median(bare), mean(bare));
  std::printf("[Bench] run_process:           median %.1f us, mean %.1f us per run\n", median(runner), mean(runner));
  std::printf("[Bench] ratio: %.3f by median, %.3f by mean (goal <= 1.2)\n", median(runner) / median(bare),
              mean(runner) / mean(bare));
  return 0;
}
