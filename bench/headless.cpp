// Dispatch cost through headless mode against a plain pipe echo (cat) of the same lines, both
// timed from the first line written to the last line read back, after a warm-up line so start-up
// is not counted. The two sides alternate within each run; each figure is the median of five runs'
// ratios, with their spread (highest minus lowest).
//
//   batch        N lines written at once: an unknown name ("Command … not found"), the cheapest
//                registered synchronous command (read_daily_memory with a date of another form),
//                and two commands that look for a file (check_ollama_warning, read_daily_memory
//                for a day without a note) beside the floor of their own open()
//   interactive  one line written, its answer read, then the next
//   scaling      the unknown name at 1,000, 10,000 and 100,000 lines, with the processor time
//                each child had meanwhile beside the wall-clock time (on a busy machine the
//                wall clock also counts the waits for a core; the processor time does not)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "headless_pipes.hpp"
#include "machine_load.hpp"
#include "smoke_size.hpp"
#include "process_time.hpp"

namespace {

using quor::bench::Child;
using quor::bench::read_answers;
using quor::bench::start;
using quor::bench::write_all;

// Five runs a figure; QUOR_BENCH_RUNS asks for more where a figure's spread needs them.
const int kRuns = [] {
  const char* runs = std::getenv("QUOR_BENCH_RUNS");
  const int n = runs ? std::atoi(runs) : 0;
  return n > 0 ? n : quor::bench::sized(5, 1);
}();

// The processor time a process has had so far, in milliseconds.
double cpu_ms(pid_t pid) { return quor::bench::process_time_ns(pid) / 1e6; }

struct Timed {
  double wall_ms;
  double cpu_ms;
};

using LineOf = std::function<std::string(int)>;

std::string call_line(int id, const std::string& cmd, const std::string& args) {
  return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}\n";
}

void finish(Child& c) {
  close(c.out);
  int status;
  waitpid(c.pid, &status, 0);
}

// Milliseconds from the first line written to the last answer read, all lines written at once,
// and the child's processor time in between.
Timed time_batch_both(const std::vector<std::string>& argv, const LineOf& line, int calls) {
  Child c = start(argv);
  write_all(c.in, line(0));
  read_answers(c.out, 1);
  std::string batch;
  for (int i = 1; i <= calls; ++i) batch += line(i);
  const double cpu0 = cpu_ms(c.pid);
  auto t0 = std::chrono::steady_clock::now();
  std::thread writer([&] {
    write_all(c.in, batch);
  });
  read_answers(c.out, calls);
  auto t1 = std::chrono::steady_clock::now();
  const double cpu1 = cpu_ms(c.pid);
  writer.join();
  close(c.in);
  finish(c);
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), cpu1 - cpu0};
}

double time_batch(const std::vector<std::string>& argv, const LineOf& line, int calls) {
  return time_batch_both(argv, line, calls).wall_ms;
}

// The same, one line at a time: each waits for the answer to the one before.
double time_interactive(const std::vector<std::string>& argv, const LineOf& line, int calls) {
  Child c = start(argv);
  write_all(c.in, line(0));
  read_answers(c.out, 1);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 1; i <= calls; ++i) {
    write_all(c.in, line(i));
    read_answers(c.out, 1);
  }
  auto t1 = std::chrono::steady_clock::now();
  close(c.in);
  finish(c);
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

struct Figure {
  double ratio;   // median of the runs' ratios
  double spread;  // highest ratio minus lowest
  double quor_ms; // median time of the measured side
  double base_ms; // median time of the baseline
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs both sides kRuns times, alternating which goes first.
Figure compare(const std::function<double()>& quor, const std::function<double()>& base) {
  std::vector<double> ratios, q, b;
  for (int r = 0; r < kRuns; ++r) {
    double tq, tb;
    if (r % 2 == 0) {
      tb = base();
      tq = quor();
    } else {
      tq = quor();
      tb = base();
    }
    q.push_back(tq);
    b.push_back(tb);
    ratios.push_back(tq / tb);
  }
  auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  return {median(ratios), *hi - *lo, median(q), median(b)};
}

void report(const char* what, int calls, const Figure& f, const char* base_name) {
  std::printf("%-44s %7d calls: %8.1f ms (%5.2f us/call), %s %8.1f ms, ratio %.2f (spread %.2f)\n", what, calls,
              f.quor_ms, f.quor_ms * 1000 / calls, base_name, f.base_ms, f.ratio, f.spread);
}

// The open() a command makes for a file that is not there, alone.
double time_note_opens(const std::string& path, int calls) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const quor::bench::MachineLoad load;
  const std::string program = quor::bench::headless_program(argc, argv, QUOR_BIN_DIR);
  const std::string home = quor::bench::fresh_home("quor-bench");
  const std::vector<std::string> quor = {program, "--headless"}, echo = {"cat"};

  const LineOf unknown = [](int i) { return call_line(i, "no_such_command", "{}"); };
  const LineOf cheapest = [](int i) { return call_line(i, "check_ollama_warning", "{}"); };
  const LineOf bad_date = [](int i) { return call_line(i, "read_daily_memory", "{\"date\":\"not-a-date\"}"); };
  const LineOf no_note = [](int i) { return call_line(i, "read_daily_memory", "{\"date\":\"2001-01-01\"}"); };
  const int kCalls = quor::bench::sized(10000, 50);

  std::printf("median ratio of %d runs, the two sides alternating\n", kRuns);
  auto batch = [&](const LineOf& line, int calls) {
    return compare([&] { return time_batch(quor, line, calls); }, [&] { return time_batch(echo, line, calls); });
  };
  const Figure f_unknown = batch(unknown, kCalls);
  report("batch, unknown name", kCalls, f_unknown, "echo");
  // The cheapest registered command: a date of another form is answered after one getenv.
  const Figure f_cheapest = batch(bad_date, kCalls);
  report("batch, read_daily_memory (date of another form)", kCalls, f_cheapest, "echo");
  const std::string warning = home + "/.quor/ollama_version_warning.txt";
  report("batch, check_ollama_warning (no warning file)", kCalls,
         compare([&] { return time_batch(quor, cheapest, kCalls); },
                 [&] { return time_batch(echo, cheapest, kCalls) + time_note_opens(warning, kCalls); }),
         "echo+open");
  const std::string note = home + "/.quor/workspace/memory/2001-01-01.md";
  const Figure f_note = compare([&] { return time_batch(quor, no_note, kCalls); },
                                [&] { return time_batch(echo, no_note, kCalls) + time_note_opens(note, kCalls); });
  report("batch, read_daily_memory (day without a note)", kCalls, f_note, "echo+open");

  const int kInteractive = quor::bench::sized(2000, 10);
  const Figure f_interactive = compare([&] { return time_interactive(quor, unknown, kInteractive); },
                                       [&] { return time_interactive(echo, unknown, kInteractive); });
  report("interactive, unknown name", kInteractive, f_interactive, "echo");

  // The scaling runs also count the processor time each side had while it answered.
  std::vector<double> per_call;
  std::vector<Figure> wall_figures, cpu_figures;
  const std::vector<int> scale = quor::bench::sized(std::vector<int>{1000, 10000, 100000}, std::vector<int>{10, 100, 1000});
  for (int calls : scale) {
    std::vector<double> cpu_q, cpu_b;
    const Figure f = compare(
        [&] {
          const Timed t = time_batch_both(quor, unknown, calls);
          cpu_q.push_back(t.cpu_ms);
          return t.wall_ms;
        },
        [&] {
          const Timed t = time_batch_both(echo, unknown, calls);
          cpu_b.push_back(t.cpu_ms);
          return t.wall_ms;
        });
    report("scaling, unknown name", calls, f, "echo");
    wall_figures.push_back(f);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < cpu_q.size(); ++i) ratios.push_back(cpu_q[i] / cpu_b[i]);
    auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    cpu_figures.push_back({median(ratios), *hi - *lo, median(cpu_q), median(cpu_b)});
    std::printf("%-44s %7d calls: processor time %8.2f ms, echo %8.2f ms, ratio %.2f (spread %.2f)\n",
                "  the same, processor time of the child", calls, cpu_figures.back().quor_ms,
                cpu_figures.back().base_ms, cpu_figures.back().ratio, cpu_figures.back().spread);
    per_call.push_back(f.quor_ms / calls);
  }
  std::printf("scaling: %d lines take %.1fx the time of %d (linear: %d)\n", scale[2], per_call[2] * scale[2] / (per_call[1] * scale[1]),
              scale[1], scale[2] / scale[1]);

  std::string cleanup = "rm -rf -- '" + home + "'";
  if (std::system(cleanup.c_str()) != 0) return 1;
  std::printf("ratio headless/echo: unknown name %.2f (spread %.2f), cheapest command %.2f (spread %.2f), interactive "
              "%.2f (spread %.2f); goal: at most 2\n",
              f_unknown.ratio, f_unknown.spread, f_cheapest.ratio, f_cheapest.spread, f_interactive.ratio,
              f_interactive.spread);
  std::printf("scaling ratio headless/echo at %d / %d / %d lines: wall clock %.2f (%.2f) / %.2f (%.2f) / "
              "%.2f (%.2f), processor time %.2f (%.2f) / %.2f (%.2f) / %.2f (%.2f); goal: at most 2\n",
              scale[0], scale[1], scale[2], wall_figures[0].ratio, wall_figures[0].spread, wall_figures[1].ratio, wall_figures[1].spread,
              wall_figures[2].ratio, wall_figures[2].spread, cpu_figures[0].ratio, cpu_figures[0].spread,
              cpu_figures[1].ratio, cpu_figures[1].spread, cpu_figures[2].ratio, cpu_figures[2].spread);
  return 0;
}
