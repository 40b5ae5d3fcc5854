#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "core/text.hpp"

extern char** environ;

namespace quor::core {

std::string ProcessOutput::stdout_text() const { return utf8_lossy(stdout_raw); }
std::string ProcessOutput::stderr_text() const { return utf8_lossy(stderr_raw); }
std::string ProcessOutput::stdout_trimmed() const { return trim(utf8_lossy(stdout_raw)); }
std::string ProcessOutput::stderr_trimmed() const { return trim(utf8_lossy(stderr_raw)); }

std::string ProcessOutput::exit_text() const {
  if (signal != 0) return "ended by signal " + std::to_string(signal);
  return "exit status " + std::to_string(exit_code);
}

std::string ProcessOutput::failure_text() const {
  std::string err = stderr_trimmed();
  return err.empty() ? exit_text() : err;
}

namespace {

std::string os_message(int err) {
  char buf[256];
  // The GNU strerror_r answers a pointer that may or may not be `buf`.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

tl::unexpected<ProcessError> error(ProcessErrorKind kind, std::string message) {
  return tl::unexpected<ProcessError>(ProcessError{kind, std::move(message)});
}

// A child that closes its standard input early must not take us down with SIGPIPE; the write
// then fails with EPIPE, which we treat as "the child wanted no more input". Children get the
// default disposition back (POSIX_SPAWN_SETSIGDEF below).
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction sa {};
      sa.sa_handler = SIG_IGN;
      sigemptyset(&sa.sa_mask);
      sigaction(SIGPIPE, &sa, nullptr);
    }
  });
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end = Fd(p[0]);
  write_end = Fd(p[1]);
  return true;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The PATH search done here rather than inside posix_spawnp, so that "not found" is known for
// certain before anything starts and the overlay's PATH (when given) is the one searched.
std::optional<std::string> find_program(const std::string& program, const char* path_value) {
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return program;
    return std::nullopt;
  }
  std::string_view path = path_value ? std::string_view(path_value) : std::string_view("/usr/bin:/bin");
  std::string candidate;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find(':', start);
    std::string_view dir = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    candidate.assign(dir.empty() ? "." : dir);
    candidate.push_back('/');
    candidate.append(program);
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// The child's environment: the parent's with the overlay on top. Empty overlays use the parent's
// block as is, without copying it.
struct EnvBlock {
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  char** get() { return pointers.empty() ? environ : pointers.data(); }
};

tl::expected<void, ProcessError> validate_env(const std::map<std::string, std::string>& env) {
  for (const auto& [key, value] : env) {
    if (key.empty() || key.find('=') != std::string::npos)
      return error(ProcessErrorKind::InvalidArgument, "invalid environment variable name: " + key);
    if (has_nul(key) || has_nul(value))
      return error(ProcessErrorKind::InvalidArgument, "nul byte found in environment variable " + utf8_lossy(key));
  }
  return {};
}

void build_env(const std::map<std::string, std::string>& env, EnvBlock& block) {
  if (env.empty()) return;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    if (env.find(std::string(name)) != env.end()) continue;
    block.storage.emplace_back(entry);
  }
  for (const auto& [key, value] : env) block.storage.push_back(key + "=" + value);
  block.pointers.reserve(block.storage.size() + 1);
  for (auto& s : block.storage) block.pointers.push_back(s.data());
  block.pointers.push_back(nullptr);
}

const char* effective_path(const std::map<std::string, std::string>& env) {
  auto it = env.find("PATH");
  if (it != env.end()) return it->second.c_str();
  return std::getenv("PATH");
}

tl::expected<void, ProcessError> validate_argv(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return error(ProcessErrorKind::InvalidArgument, "no program given");
  for (const auto& a : argv)
    if (has_nul(a)) return error(ProcessErrorKind::InvalidArgument, "nul byte found in provided data");
  return {};
}

struct SpawnAttr {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // Own process group (so a time-out can end the child and everything it started), an empty
    // signal mask (pool threads block signals and children would inherit that), and default
    // SIGPIPE handling (we ignore it ourselves).
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
  }
  ~SpawnAttr() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct Prepared {
  std::string program;
  std::vector<char*> argv;
  EnvBlock env;
};

tl::expected<Prepared, ProcessError> prepare(const std::vector<std::string>& argv,
                                             const std::map<std::string, std::string>& env,
                                             const std::optional<std::string>& cwd) {
  QUOR_TRY(validate_argv(argv));
  QUOR_TRY(validate_env(env));
  if (cwd && has_nul(*cwd)) return error(ProcessErrorKind::InvalidArgument, "nul byte found in provided data");
  Prepared p;
  auto found = find_program(argv.front(), effective_path(env));
  if (!found) return error(ProcessErrorKind::NotFound, os_message(ENOENT));
  p.program = std::move(*found);
  p.argv.reserve(argv.size() + 1);
  for (const auto& a : argv) p.argv.push_back(const_cast<char*>(a.c_str()));
  p.argv.push_back(nullptr);
  build_env(env, p.env);
  return p;
}

tl::unexpected<ProcessError> spawn_error(int rc) {
  if (rc == ENOENT || rc == ENOTDIR || rc == EACCES || rc == ENOEXEC || rc == ELOOP || rc == ENAMETOOLONG)
    return error(ProcessErrorKind::NotFound, os_message(rc));
  return error(ProcessErrorKind::SpawnFailed, os_message(rc));
}

// Starts the prepared program in its own process group with the given standard streams (no
// `in_fd`: /dev/null) and nothing else open. A working folder that cannot be entered is told
// apart from a program that cannot be found.
tl::expected<pid_t, ProcessError> spawn_child(Prepared& prepared, int in_fd, int out_fd, int err_fd,
                                              const std::optional<std::string>& cwd) {
  SpawnAttr sa;
  if (in_fd >= 0)
    posix_spawn_file_actions_adddup2(&sa.actions, in_fd, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&sa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&sa.actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&sa.actions, err_fd, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);
  if (cwd) posix_spawn_file_actions_addchdir_np(&sa.actions, cwd->c_str());

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, prepared.program.c_str(), &sa.actions, &sa.attr, prepared.argv.data(), prepared.env.get());
  if (rc != 0) {
    if (rc == ENOENT && cwd) return error(ProcessErrorKind::SpawnFailed, "cannot enter " + *cwd + ": " + os_message(rc));
    return spawn_error(rc);
  }
  return pid;
}

void fill_status(int status, ProcessOutput& out) {
  if (WIFEXITED(status)) {
    out.exit_code = WEXITSTATUS(status);
    out.signal = 0;
  } else if (WIFSIGNALED(status)) {
    out.exit_code = -1;
    out.signal = WTERMSIG(status);
  }
}

// The children this process waits on (run_process, PipedChild), by pid, each the leader of its
// own group: what the program ends when it quits. A pid leaves the set in the same locked step
// that reaps it, and the groups are signalled under the same lock, so a signal never reaches a
// group whose leader was reaped (its id may be another's by then).
struct ChildGroups {
  std::mutex mutex;
  std::set<pid_t> pids;
  bool ending = false;
};

ChildGroups& child_groups() {
  // Never destroyed: children are waited on until the process's very end.
  static ChildGroups* groups = new ChildGroups;
  return *groups;
}

constexpr std::string_view kQuittingText = "the application is quitting";

bool quitting() {
  std::lock_guard lock(child_groups().mutex);
  return child_groups().ending;
}

// Notes a started child; false when the program began to quit meanwhile, and the child was then
// ended at once (the caller still reaps it).
bool track_group(pid_t pid) {
  std::lock_guard lock(child_groups().mutex);
  if (child_groups().ending) {
    if (::killpg(pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
  }
  child_groups().pids.insert(pid);
  return !child_groups().ending;
}

// waitpid, and the pid leaves the set in the same step.
pid_t reap_locked(pid_t pid, int* status, int options) {
  std::lock_guard lock(child_groups().mutex);
  const pid_t r = ::waitpid(pid, status, options);
  if (r == pid || (r < 0 && errno == ECHILD)) child_groups().pids.erase(pid);
  return r;
}

// The child's wait status; nothing when it cannot be had (SIGCHLD set to be ignored reaps
// children on its own). It waits for the end without reaping, then reaps under the set's lock.
std::optional<int> wait_blocking(pid_t pid) {
  siginfo_t info {};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    reap_locked(pid, nullptr, WNOHANG);  // ECHILD: drops it from the set
    return std::nullopt;
  }
  int status = 0;
  while (reap_locked(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // Round up so that a poll does not wake a hair before the deadline and spin.
  return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

// Waits for the child with a deadline; false when the deadline passed first.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
  // Through syscall(): the glibc 2.36 header declares pidfd_open without C linkage.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.valid()) {
    while (true) {
      pollfd p{pidfd.get(), POLLIN, 0};
      int left = remaining_ms(deadline);
      if (left == 0) break;
      int r = ::poll(&p, 1, left);
      if (r < 0 && errno == EINTR) continue;
      if (r > 0) {
        status = wait_blocking(pid).value_or(-1);
        return true;
      }
      if (r == 0) break;
      break;
    }
    // One last look, the child may have ended just now.
    return reap_locked(pid, &status, WNOHANG) == pid;
  }
  // Kernels without pidfd: look every few milliseconds.
  auto nap = std::chrono::microseconds(200);
  while (true) {
    pid_t r = reap_locked(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) {
      status = -1;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(nap);
    if (nap < std::chrono::milliseconds(5)) nap *= 2;
  }
}

void kill_group(pid_t pid) {
  // The child leads its own group; the group id stays reserved until we reap it, so this cannot
  // reach an unrelated group.
  if (::killpg(pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// Kills the group of a child of ours that is not yet reaped; a reaped one is left alone (its id may
// be another's by then). Under the set's lock, as the reaping is.
void kill_group_if_unreaped(pid_t pid) {
  std::lock_guard lock(child_groups().mutex);
  if (child_groups().pids.count(pid)) kill_group(pid);
}

}  // namespace

struct ProcessCancelAccess {
  // Notes the run's child; a run cancelled before it started has the child ended at once.
  static void started(ProcessCancel& cancel, pid_t pid) {
    std::lock_guard lock(cancel.mutex_);
    cancel.pid_ = pid;
    if (cancel.cancelled_) kill_group_if_unreaped(pid);
  }
  static void reaped(ProcessCancel& cancel) {
    std::lock_guard lock(cancel.mutex_);
    cancel.pid_ = 0;
  }
};

void ProcessCancel::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (pid_ > 0) kill_group_if_unreaped(pid_);
}

bool ProcessCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

namespace {

// The parent's ends of a started child's pipes.
struct ChildPipes {
  Fd out;  // the child's standard output
  Fd err;  // its standard error
  Fd in;   // its standard input, when stdin_data feeds it (non-blocking)
};

// Starts the child with its streams on fresh pipes.
tl::expected<pid_t, ProcessError> start_child(const ProcessOptions& options, ChildPipes& pipes) {
  Prepared prepared = QUOR_TRY(prepare(options.argv, options.env, options.cwd));
  Fd out_w, err_w, in_r;
  if (!make_pipe(pipes.out, out_w) || !make_pipe(pipes.err, err_w)) return error(ProcessErrorKind::Io, os_message(errno));
  const bool feed = options.stdin_data.has_value();
  if (feed) {
    if (!make_pipe(in_r, pipes.in)) return error(ProcessErrorKind::Io, os_message(errno));
    int flags = ::fcntl(pipes.in.get(), F_GETFL);
    ::fcntl(pipes.in.get(), F_SETFL, flags | O_NONBLOCK);
  }
  // The child's ends close here once it holds them, so end of output is seen when it exits.
  return spawn_child(prepared, feed ? in_r.get() : -1, out_w.get(), err_w.get(), options.cwd);
}

// Appends what was read to a stream's buffer, keeping at most `cap` bytes; the rest is read and
// dropped so the child never blocks on a full pipe.
void keep(std::string& buffer, std::string_view got, std::optional<std::size_t> cap, bool& truncated) {
  if (cap && buffer.size() + got.size() > *cap) {
    buffer.append(got.substr(0, *cap - buffer.size()));
    truncated = true;
    return;
  }
  buffer.append(got);
}

enum class Exchange { Done, TimedOut };

// Feeds the child's input and reads both its streams together until all three are closed or the
// deadline passes.
tl::expected<Exchange, ProcessError> exchange(ChildPipes& pipes, std::string_view input, const ProcessOptions& options,
                                              std::optional<Clock::time_point> deadline, ProcessOutput& out) {
  if (pipes.in.valid() && input.empty()) pipes.in.reset();
  char buf[65536];
  while (pipes.out.valid() || pipes.err.valid() || pipes.in.valid()) {
    pollfd fds[3];
    Fd* owners[3];
    nfds_t n = 0;
    if (pipes.out.valid()) { fds[n] = {pipes.out.get(), POLLIN, 0}; owners[n++] = &pipes.out; }
    if (pipes.err.valid()) { fds[n] = {pipes.err.get(), POLLIN, 0}; owners[n++] = &pipes.err; }
    if (pipes.in.valid()) { fds[n] = {pipes.in.get(), POLLOUT, 0}; owners[n++] = &pipes.in; }
    int wait_ms = -1;
    if (deadline) {
      wait_ms = remaining_ms(*deadline);
      if (wait_ms == 0) return Exchange::TimedOut;
    }
    int r = ::poll(fds, n, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return error(ProcessErrorKind::Io, os_message(errno));
    }
    if (r == 0) continue;  // the deadline check at the top decides
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      Fd& fd = *owners[i];
      if (&fd == &pipes.in) {
        if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
          pipes.in.reset();
          continue;
        }
        ssize_t w = ::write(fd.get(), input.data(), input.size());
        if (w > 0) {
          input.remove_prefix(static_cast<std::size_t>(w));
          if (input.empty()) pipes.in.reset();
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          pipes.in.reset();  // EPIPE: the child closed its input early
        }
        continue;
      }
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) {
        std::string_view chunk(buf, static_cast<std::size_t>(got));
        if (&fd == &pipes.out) keep(out.stdout_raw, chunk, options.max_output, out.stdout_truncated);
        else keep(out.stderr_raw, chunk, options.max_output, out.stderr_truncated);
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd.reset();
      }
    }
  }
  return Exchange::Done;
}

}  // namespace

namespace {

constexpr std::string_view kCancelledText = "ended before it finished: its caller has gone";

tl::expected<ProcessOutput, ProcessError> run_tracked(const ProcessOptions& options);

}  // namespace

tl::expected<ProcessOutput, ProcessError> run_process(const ProcessOptions& options) {
  if (options.cancel && options.cancel->cancelled()) return error(ProcessErrorKind::Cancelled, std::string(kCancelledText));
  auto out = run_tracked(options);
  if (options.cancel) {
    ProcessCancelAccess::reaped(*options.cancel);
    if (options.cancel->cancelled()) return error(ProcessErrorKind::Cancelled, std::string(kCancelledText));
  }
  return out;
}

namespace {

tl::expected<ProcessOutput, ProcessError> run_tracked(const ProcessOptions& options) {
  ignore_sigpipe_once();
  if (quitting()) return error(ProcessErrorKind::SpawnFailed, std::string(kQuittingText));
  ChildPipes pipes;
  const pid_t pid = QUOR_TRY(start_child(options, pipes));
  if (!track_group(pid)) {
    pipes = {};
    wait_blocking(pid);
    return error(ProcessErrorKind::SpawnFailed, std::string(kQuittingText));
  }
  if (options.cancel) ProcessCancelAccess::started(*options.cancel, pid);

  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = Clock::now() + *options.timeout;
  auto timed_out = [&] {
    kill_group(pid);
    pipes = {};
    wait_blocking(pid);
    return error(ProcessErrorKind::TimedOut, "timed out after " + std::to_string(options.timeout->count()) + " ms");
  };

  ProcessOutput out;
  auto exchanged = exchange(pipes, options.stdin_data ? std::string_view(*options.stdin_data) : std::string_view(), options,
                            deadline, out);
  if (!exchanged) {
    kill_group(pid);
    wait_blocking(pid);
    return tl::unexpected(exchanged.error());
  }
  if (*exchanged == Exchange::TimedOut) return timed_out();

  int status = -1;
  if (deadline) {
    if (!wait_until(pid, *deadline, status)) return timed_out();
  } else {
    status = wait_blocking(pid).value_or(-1);
  }
  if (status == -1) return error(ProcessErrorKind::Io, "the exit status of the child could not be read");
  fill_status(status, out);
  return out;
}

}  // namespace

tl::expected<ProcessOutput, ProcessError> run_argv(std::vector<std::string> argv,
                                                   std::optional<std::chrono::milliseconds> timeout,
                                                   std::map<std::string, std::string> env) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.env = std::move(env);
  options.timeout = timeout;
  return run_process(options);
}

Result<std::string> run_text(const std::vector<std::string>& argv) {
  const ProcessOutput result = QUOR_TRY(run_argv(argv));
  if (result.success()) return result.stdout_trimmed();
  std::string err = result.stderr_trimmed();
  if (!err.empty()) return fail(std::move(err));
  if (result.signal != 0)
    return fail(utf8_lossy(argv.front()) + " was ended by signal " + std::to_string(result.signal));
  return fail(utf8_lossy(argv.front()) + " exited with status " + std::to_string(result.exit_code));
}

namespace {

void* reap_child(void* arg) {
  pid_t pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(arg));
  wait_blocking(pid);
  return nullptr;
}

// One small detached thread per detached child waits for it, so it never lingers as a zombie and
// no process-wide SIGCHLD handler or waitpid(-1) steals other runners' children.
bool start_reaper(pid_t pid) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  // The reaper needs no signals.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, reap_child, reinterpret_cast<void*>(static_cast<std::intptr_t>(pid)));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

tl::expected<Fd, ProcessError> open_log(const std::optional<std::string>& path) {
  if (!path) {
    Fd fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) return error(ProcessErrorKind::Io, "cannot open /dev/null: " + os_message(errno));
    return fd;
  }
  if (has_nul(*path)) return error(ProcessErrorKind::InvalidArgument, "nul byte found in provided data");
  Fd fd(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return error(ProcessErrorKind::Io, "cannot open " + *path + ": " + os_message(errno));
  return fd;
}

}  // namespace

tl::expected<int, ProcessError> spawn_detached(const DetachedLaunch& launch) {
  ignore_sigpipe_once();
  Prepared prepared = QUOR_TRY(prepare(launch.argv, launch.env, launch.cwd));
  const Fd out_fd = QUOR_TRY(open_log(launch.stdout_path));
  const Fd err_fd = QUOR_TRY(open_log(launch.stderr_path));

  pid_t pid = QUOR_TRY(spawn_child(prepared, -1, out_fd.get(), err_fd.get(), launch.cwd));
  if (!start_reaper(pid)) {
    // Without a thread to wait, a plain thread of our own must do; the child is running already.
    try {
      std::thread([pid] { wait_blocking(pid); }).detach();
    } catch (...) {
      // Nothing more to try: the child runs and is reaped when we exit.
    }
  }
  return static_cast<int>(pid);
}

struct PipedChild::Impl {
  pid_t pid = -1;
  bool reaped = false;
  Fd in;   // the child's standard input (non-blocking)
  Fd out;  // its standard output (non-blocking)
  bool out_ended = false;
  std::string buffer;      // read from the child but not yet handed out as a line
  std::size_t scanned = 0;  // bytes of `buffer` already known to hold no line feed
};

PipedChild::PipedChild(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipedChild::PipedChild(PipedChild&& other) noexcept = default;
PipedChild& PipedChild::operator=(PipedChild&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
PipedChild::~PipedChild() { kill_and_reap(); }

int PipedChild::pid() const { return impl_ ? static_cast<int>(impl_->pid) : -1; }

tl::expected<PipedChild, ProcessError> PipedChild::start(const PipedLaunch& launch) {
  ignore_sigpipe_once();
  Prepared prepared = QUOR_TRY(prepare(launch.argv, launch.env, launch.cwd));
  auto impl = std::make_unique<Impl>();
  Fd in_r, out_w;
  if (!make_pipe(in_r, impl->in) || !make_pipe(impl->out, out_w)) return error(ProcessErrorKind::Io, os_message(errno));
  Fd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!devnull.valid()) return error(ProcessErrorKind::Io, "cannot open /dev/null: " + os_message(errno));
  for (int fd : {impl->in.get(), impl->out.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (quitting()) return error(ProcessErrorKind::SpawnFailed, std::string(kQuittingText));
  impl->pid = QUOR_TRY(spawn_child(prepared, in_r.get(), out_w.get(), devnull.get(), launch.cwd));
  if (!track_group(impl->pid)) {
    PipedChild ended(std::move(impl));  // reaped on the way out
    return error(ProcessErrorKind::SpawnFailed, std::string(kQuittingText));
  }
  // The child's ends close when in_r and out_w leave scope, so its exit is seen as end of output.
  return PipedChild(std::move(impl));
}

tl::expected<void, ProcessError> PipedChild::write_all(std::string_view bytes, Clock::time_point deadline) {
  if (!impl_ || !impl_->in.valid()) return error(ProcessErrorKind::Io, os_message(EPIPE));
  while (!bytes.empty()) {
    ssize_t w = ::write(impl_->in.get(), bytes.data(), bytes.size());
    if (w > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return error(ProcessErrorKind::Io, os_message(errno));
    // The pipe is full: wait for room, but not past the deadline.
    int left = remaining_ms(deadline);
    if (left == 0) return error(ProcessErrorKind::TimedOut, "timed out writing to the child");
    pollfd p{impl_->in.get(), POLLOUT, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return error(ProcessErrorKind::Io, os_message(errno));
  }
  return {};
}

tl::expected<std::optional<std::string>, ProcessError> PipedChild::read_line(Clock::time_point deadline,
                                                                           std::size_t max_bytes) {
  if (!impl_) return std::optional<std::string>();
  Impl& c = *impl_;
  auto too_long = [&] {
    return error(ProcessErrorKind::TooLong, "line longer than " + std::to_string(max_bytes) + " bytes");
  };
  char chunk[65536];
  while (true) {
    std::size_t feed = c.buffer.find('\n', c.scanned);
    if (feed != std::string::npos) {
      if (feed > max_bytes) return too_long();
      std::string line = c.buffer.substr(0, feed + 1);
      c.buffer.erase(0, feed + 1);
      c.scanned = 0;
      return std::optional<std::string>(std::move(line));
    }
    c.scanned = c.buffer.size();
    if (c.buffer.size() > max_bytes) return too_long();
    if (c.out_ended || !c.out.valid()) {
      if (c.buffer.empty()) return std::optional<std::string>();
      std::string rest = std::move(c.buffer);
      c.buffer.clear();
      c.scanned = 0;
      return std::optional<std::string>(std::move(rest));
    }
    ssize_t got = ::read(c.out.get(), chunk, sizeof chunk);
    if (got > 0) {
      c.buffer.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) {
      c.out_ended = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return error(ProcessErrorKind::Io, os_message(errno));
    int left = remaining_ms(deadline);
    if (left == 0) return error(ProcessErrorKind::TimedOut, "timed out waiting for a line");
    pollfd p{c.out.get(), POLLIN, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return error(ProcessErrorKind::Io, os_message(errno));
  }
}

void PipedChild::close_input() {
  if (impl_) impl_->in.reset();
}

void PipedChild::kill_and_reap() {
  if (!impl_ || impl_->reaped || impl_->pid <= 0) return;
  kill_group(impl_->pid);
  impl_->in.reset();
  impl_->out.reset();
  wait_blocking(impl_->pid);
  impl_->reaped = true;
}

void end_child_groups(std::chrono::milliseconds grace) {
  ChildGroups& groups = child_groups();
  auto signal_all = [&](int sig) {
    std::lock_guard lock(groups.mutex);
    groups.ending = true;
    for (pid_t pid : groups.pids) ::killpg(pid, sig);
    return groups.pids.empty();
  };
  // Waits until every child was reaped by the thread that waits on it, or the deadline passed.
  auto all_reaped_by = [&](Clock::time_point deadline) {
    for (;;) {
      {
        std::lock_guard lock(groups.mutex);
        if (groups.pids.empty()) return true;
      }
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  if (signal_all(SIGTERM)) return;
  if (all_reaped_by(Clock::now() + grace)) return;
  if (signal_all(SIGKILL)) return;
  // SIGKILL cannot be held off: what is left is only the reaping of the threads that wait.
  all_reaped_by(Clock::now() + std::chrono::seconds(2));
}

bool program_on_path(const std::string& program) {
  if (program.empty() || has_nul(program)) return false;
  return find_program(program, std::getenv("PATH")).has_value();
}

}  // namespace quor::core
