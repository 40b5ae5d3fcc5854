#pragma once
// A `hey-quor --headless` child for tests that talk to it line by line, with a deadline on every
// answer, and that may kill it hard (the program under test is never left running).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "wait_factor.hpp"

namespace quor::testkit {

// CTest names the folder; a test program run by hand from the work tree takes the same one, the
// application's copy without the gateway beside it (beside build/bin/hey-quor, the start-up would
// launch the real gateway and leave it running).
inline std::string hey_quor_program() {
  const char* dir = std::getenv("QUOR_BIN_DIR");
  return std::string(dir ? dir : "build/tests/app-bin") + "/hey-quor";
}

class HeadlessChild {
 public:
  struct Options {
    // The soft open-file limit the child starts with (the hard one stays), as launchd gives it.
    std::optional<rlim_t> soft_descriptor_limit;
  };

  HeadlessChild() : HeadlessChild(Options{}) {}
  explicit HeadlessChild(const Options& options) {
    // A write to a child that was just killed must fail, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (options.soft_descriptor_limit) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = *options.soft_descriptor_limit;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
      }
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(in[1]);
      ::close(out[0]);
      const std::string program = hey_quor_program();
      ::execl(program.c_str(), program.c_str(), "--headless", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~HeadlessChild() {
    kill_hard();
    if (from_ >= 0) ::close(from_);
  }
  HeadlessChild(const HeadlessChild&) = delete;
  HeadlessChild& operator=(const HeadlessChild&) = delete;

  bool started() const { return pid_ > 0; }
  // The child's pid while it is not reaped (kill_hard and finish reap it).
  pid_t pid() const { return pid_; }

  // Sends one command and waits for the answer with the same id; nullopt after `limit`.
  std::optional<json> call(const std::string& cmd, const json& args,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const long id = next_id_++;
    json line = {{"id", id}, {"cmd", cmd}, {"args", args}};
    if (!send(line.dump())) return std::nullopt;
    const auto deadline = quor::testkit::deadline_in(limit);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto text = next_line(left);
      if (!text) return std::nullopt;
      json answer = json::parse(*text, nullptr, false);
      if (answer.is_object() && answer.contains("id") && answer["id"] == id) return answer;
    }
  }

  bool send(const std::string& line) {
    if (to_ < 0) return false;
    std::string text = line + "\n";
    return ::write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // Closes standard input and waits (bounded) for a clean exit; answers the exit status, or -1.
  int finish(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    return wait_for_exit(limit);
  }

  // Waits (bounded) for the child to exit; answers its exit status, or -1 (killed hard then).
  int wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = quor::testkit::deadline_in(limit);
    while (pid_ > 0) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      ::usleep(20000);
    }
    kill_hard();
    return -1;
  }

  // Sends `sig` with standard input still open and waits (bounded) for the exit; answers the exit
  // status, or -1 when the child was ended by a signal or did not exit in time.
  int signal_and_wait(int sig, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (pid_ <= 0 || ::kill(pid_, sig) != 0) return -1;
    return wait_for_exit(limit);
  }

  // The next JSON line of the child's standard output, whatever its id; nullopt after `limit`.
  std::optional<std::string> next_line(std::chrono::milliseconds limit) { return read_line(limit, true); }

  // The next line of the child's standard output, console lines too; nullopt after `limit`.
  std::optional<std::string> next_output_line(std::chrono::milliseconds limit) { return read_line(limit, false); }

 private:
  std::optional<std::string> read_line(std::chrono::milliseconds limit, bool answers_only) {
    const auto deadline = quor::testkit::deadline_in(limit);
    for (;;) {
      for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!answers_only || (!line.empty() && line.front() == '{')) return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{from_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 public:

  // The child's resident memory in KiB; 0 when it cannot be read.
  long resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
  }

  // Whether the pipe to the child's standard input takes more bytes now (a child that stopped
  // reading leaves it full).
  bool input_has_room() const {
    pollfd fd{to_, POLLOUT, 0};
    return to_ >= 0 && ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLOUT);
  }

  // The most the pipe of the child's standard output holds.
  std::size_t output_capacity() const {
    const int size = from_ >= 0 ? ::fcntl(from_, F_GETPIPE_SZ) : -1;
    return size > 0 ? static_cast<std::size_t>(size) : 0;
  }

  // The bytes the child has written to its standard output that nobody has read yet.
  std::size_t unread_output() const {
    int bytes = 0;
    return from_ >= 0 && ::ioctl(from_, FIONREAD, &bytes) == 0 ? static_cast<std::size_t>(bytes) : 0;
  }

  // SIGKILL, then reap: what a crash or a forced quit does to the program.
  void kill_hard() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  long next_id_ = 1;
  std::string buffer_;
};

}  // namespace quor::testkit
