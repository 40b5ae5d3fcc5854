// Dispatch cost through headless mode: 10,000 synchronous calls answered by hey-quor --headless,
// against a plain pipe echo (cat) of the same lines, both timed from the first line written to
// the last line read back, after one warm-up line so start-up is not counted.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kCalls = 10000;

struct Child {
  pid_t pid = -1;
  int in = -1;   // we write
  int out = -1;  // we read
};

Child start(const std::vector<std::string>& argv) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) std::exit(2);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, to_child[1]);
  posix_spawn_file_actions_addclose(&fa, from_child[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child c;
  if (posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&fa);
  close(to_child[0]);
  close(from_child[1]);
  c.in = to_child[1];
  c.out = from_child[0];
  return c;
}

// Reads until `lines` lines whose first byte is '{' have arrived (console lines are skipped).
void read_answers(int fd, int lines) {
  std::string buf;
  char chunk[65536];
  int seen = 0;
  bool line_start = true, counting = false;
  while (seen < lines) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      std::fprintf(stderr, "child closed its output after %d answers\n", seen);
      std::exit(2);
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (line_start) counting = chunk[i] == '{';
      line_start = chunk[i] == '\n';
      if (line_start && counting) ++seen;
    }
  }
}

void write_all(int fd, const std::string& text) {
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n <= 0) std::exit(2);
    off += static_cast<std::size_t>(n);
  }
}

double time_child(const std::vector<std::string>& argv) {
  Child c = start(argv);
  write_all(c.in, "{\"id\":0,\"cmd\":\"read_daily_memory\",\"args\":{\"date\":\"warm-up\"}}\n");
  read_answers(c.out, 1);
  std::string batch;
  for (int i = 1; i <= kCalls; ++i)
    batch += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"read_daily_memory\",\"args\":{\"date\":\"not-a-date\"}}\n";
  auto t0 = std::chrono::steady_clock::now();
  std::thread writer([&] {
    write_all(c.in, batch);
    close(c.in);
  });
  read_answers(c.out, kCalls);
  auto t1 = std::chrono::steady_clock::now();
  writer.join();
  close(c.out);
  int status;
  waitpid(c.pid, &status, 0);
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : QUOR_BIN_DIR "/hey-quor";
  char home_template[] = "/tmp/quor-bench-XXXXXX";
  if (!mkdtemp(home_template)) return 2;
  setenv("HOME", home_template, 1);

  // Alternate the two sides and take medians: a loaded machine makes single runs noisy.
  constexpr int kRounds = 5;
  std::vector<double> echo, quor;
  for (int r = 0; r < kRounds; ++r) {
    echo.push_back(time_child({"cat"}));
    quor.push_back(time_child({program, "--headless"}));
  }
  std::sort(echo.begin(), echo.end());
  std::sort(quor.begin(), quor.end());
  double echo_ms = echo[kRounds / 2];
  double quor_ms = quor[kRounds / 2];
  std::printf("median of %d rounds\n", kRounds);
  std::printf("%d calls: headless %.1f ms (%.2f us/call), pipe echo %.1f ms (%.2f us/line)\n", kCalls, quor_ms,
              quor_ms * 1000 / kCalls, echo_ms, echo_ms * 1000 / kCalls);
  std::printf("ratio headless/echo: %.2f (goal: at most 2)\n", quor_ms / echo_ms);
  std::string cleanup = std::string("rm -rf -- '") + home_template + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
