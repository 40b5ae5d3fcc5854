#pragma once
// A child program that benchmarks talk to through pipes: lines written to its standard input,
// answer lines (those beginning with '{') counted on its standard output; its standard error goes
// to /dev/null. Any failure ends the benchmark with status 2.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace quor::bench {

struct Child {
  pid_t pid = -1;
  int in = -1;   // we write
  int out = -1;  // we read
};

// The program to benchmark: the first argument, else the tests' link to the application (beside
// build/bin/hey-quor lies the real gateway, which the application's start-up would launch and
// leave running), else build/bin/hey-quor.
inline std::string headless_program(int argc, char** argv, const char* bin_dir) {
  if (argc > 1) return argv[1];
  const std::string test_copy = std::string(bin_dir) + "/../tests/app-bin/hey-quor";
  return ::access(test_copy.c_str(), X_OK) == 0 ? test_copy : std::string(bin_dir) + "/hey-quor";
}

// A fresh folder under /tmp made HOME for this process and its children (exits with 2 when it
// cannot be made); the caller removes it.
inline std::string fresh_home(const char* name) {
  std::string path = std::string("/tmp/") + name + "-XXXXXX";
  if (!::mkdtemp(path.data())) std::exit(2);
  ::setenv("HOME", path.c_str(), 1);
  return path;
}

inline Child start(const std::vector<std::string>& argv) {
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

// Reads until `lines` lines whose first byte is '{' have arrived (console lines are skipped). A
// child that writes nothing for a minute has hung: that is reported instead of waited on.
inline void read_answers(int fd, int lines) {
  char chunk[65536];
  int seen = 0;
  bool line_start = true, counting = false;
  while (seen < lines) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) {
      std::fprintf(stderr, "no answer for a minute after %d of %d\n", seen, lines);
      std::exit(2);
    }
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

inline void write_all(int fd, const std::string& text) {
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n <= 0) {
      std::fprintf(stderr, "the child stopped reading\n");
      std::exit(2);
    }
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace quor::bench
