// Resident memory of headless mode over a long steady load: a round of commands of every kind the
// program serves without a Mac program or a model (store reads and writes kept to a bounded size,
// file tools, a child process, the system's report, orchestrations that find no model, Mac
// programs that fail as they start, unknown names, refused arguments, a large line now and then)
// is sent and answered again and again, and the child's resident memory, threads and descriptors are
// printed once a minute. The figure is the rise over the second half of the run, per minute,
// beside the rise over the whole: what grows at first (the allocator's arenas, the runtime's
// threads, the stores' first pages) levels off; what keeps growing is held by something.
//
//   QUOR_SOAK_MINUTES   how long the load runs (default 30)
//   QUOR_SOAK_PAUSE_MS  the pause between rounds (default 20)
//
// Usage: bench_headless_soak [program]; under a heap profiler, the program may be a wrapper script.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "headless_pipes.hpp"
#include "machine_load.hpp"
#include "smoke_size.hpp"

namespace {

using quor::bench::Child;
using quor::bench::read_answers;
using quor::bench::write_all;

// A field of /proc/<pid>/status ("VmRSS", "Threads"), as its leading number; -1 when absent.
long status_field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
  return -1;
}

long open_descriptors(pid_t pid) {
  long count = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (int fd = 0; fd < 65536; ++fd)
    if (::access((dir + "/" + std::to_string(fd)).c_str(), F_OK) == 0) ++count;
  return count;
}

std::string call(int id, const std::string& cmd, const std::string& args) {
  return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}\n";
}

// One round: every line is answered exactly once. Writes are undone in the same round, so the
// stores stay the same size however long the soak runs.
std::string round_lines(int round, const std::string& home, int& lines) {
  const std::string n = std::to_string(round % 100);
  std::string text;
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"memory_save", R"({"category":"soak","content":"note )" + n + R"("})"},
      {"memory_read", R"({"category":"soak"})"},
      {"memory_forget", R"({"category":"soak","content":"note )" + n + R"("})"},
      {"memory_get_stats", "{}"},
      {"conversations_save", R"({"id":"soak","title":"Soak )" + n +
                                 R"(","messages":"[{\"role\":\"user\",\"content\":\"hello\"}]","createdAt":"2026-01-01T00:00:00Z"})"},
      {"conversations_get", R"({"id":"soak"})"},
      {"conversations_list", "{}"},
      {"conversations_delete", R"({"id":"soak"})"},
      {"read_daily_memory", R"({"date":"2001-01-01"})"},
      {"check_ollama_warning", "{}"},
      {"autonomous_get_queue", "{}"},
      {"tool_list_files", R"({"directory":")" + home + R"("})"},
      {"tool_read_file", R"({"path":")" + home + R"(/.quor/soak.txt"})"},
      {"tool_run_command", R"({"command":"echo soak )" + n + R"("})"},
      {"word_count", R"({"text":"one two three"})"},
      {"background_list_tasks", "{}"},
      {"observer_status", "{}"},
      {"relay_status", "{}"},
      {"mcp_list_servers", "{}"},
      {"tool_search_code", R"({"query":"soak","filePattern":"*.txt"})"},
      {"tool_git_status", R"({"path":")" + home + R"("})"},
      {"observer_recent", R"({"limit":5})"},
      {"idle_seconds", "{}"},
      {"check_permissions", "{}"},
      {"relay_get_fingerprint", "{}"},
      // Mac programs this machine does not have: each fails as it starts.
      {"system_battery", "{}"},
      {"clipboard_read", "{}"},
      {"notify", R"({"title":"Soak","body":"round )" + n + R"("})"},
      // Orchestrations are kept for their status (a bounded number): each fails at once without a
      // model server.
      {"orchestrate", R"({"request":"soak )" + n + R"("})"},
      {"no_such_command", "{}"},
      {"flag_ollama_crash", "{}"},
  };
  // The system's report runs five programs: every tenth round.
  if (round % 10 == 0) text += call(lines++, "get_system_info", "{}");
  for (const auto& [cmd, args] : calls) text += call(lines++, cmd, args);
  // Now and then a line of a megabyte, and a line that is not JSON.
  if (round % 50 == 0) text += call(lines++, "memory_read", R"({"category":")" + std::string(1 << 20, 'x') + R"("})");
  if (round % 10 == 0) {
    text += "not json\n";
    ++lines;
  }
  return text;
}

long env_number(const char* name, long fallback) {
  const char* value = std::getenv(name);
  const long n = value ? std::atol(value) : 0;
  return n > 0 ? n : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const quor::bench::MachineLoad load;
  const std::string program = quor::bench::headless_program(argc, argv, QUOR_BIN_DIR);
  const std::string home = quor::bench::fresh_home("quor-soak");
  ::signal(SIGPIPE, SIG_IGN);

  // A smoke run samples every second for a few seconds; a measuring run every minute.
  const long minutes = quor::bench::sized(env_number("QUOR_SOAK_MINUTES", 30), 1L);
  const auto sample_every = quor::bench::sized<std::chrono::milliseconds>(std::chrono::minutes(1), std::chrono::seconds(1));
  const long samples = quor::bench::sized(minutes, 3L);
  const auto pause = std::chrono::milliseconds(env_number("QUOR_SOAK_PAUSE_MS", 20));

  Child c = quor::bench::start({program, "--headless"});
  int lines = 0;
  write_all(c.in, call(lines++, "memory_init", "{}"));
  read_answers(c.out, 1);
  std::ofstream(home + "/.quor/soak.txt") << "a small file the soak reads\n";

  std::vector<long> resident;
  auto sample = [&](long minute, long rounds) {
    const long kib = status_field(c.pid, "VmRSS");
    resident.push_back(kib);
    std::printf("soak sample %3ld: resident %7.1f MB, threads %3ld, descriptors %3ld, rounds %ld\n", minute,
                kib / 1024.0, status_field(c.pid, "Threads"), open_descriptors(c.pid), rounds);
    std::fflush(stdout);
  };
  long rounds = 0;
  sample(0, 0);
  auto next = std::chrono::steady_clock::now() + sample_every;
  for (long s = 1; s <= samples; ++s) {
    while (std::chrono::steady_clock::now() < next) {
      const int before = lines;
      write_all(c.in, round_lines(static_cast<int>(rounds++), home, lines));
      read_answers(c.out, lines - before);
      std::this_thread::sleep_for(pause);
    }
    sample(s, rounds);
    next += sample_every;
  }
  close(c.in);
  int status = 0;
  waitpid(c.pid, &status, 0);
  close(c.out);

  const std::string cleanup = "rm -rf -- '" + home + "'";
  if (std::system(cleanup.c_str()) != 0) return 1;
  const double whole = (resident.back() - resident.front()) / 1024.0;
  const std::size_t half = resident.size() / 2;
  const double second_half = (resident.back() - resident[half]) / 1024.0;
  const double half_span = static_cast<double>(resident.size() - 1 - half);
  std::printf("soak resident memory: %.1f MB at the start, %.1f MB after %ld rounds; rise %.1f MB in all, "
              "%.3f MB a sample over the second half (exit status %d)\n",
              resident.front() / 1024.0, resident.back() / 1024.0, rounds, whole,
              half_span > 0 ? second_half / half_span : 0.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
