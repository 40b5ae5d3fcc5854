#pragma once
// The one way Quor runs another program: an argument vector through posix_spawnp (the program is
// found through PATH, so tests put fake programs first on it), never a shell line built from text.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace quor::core {

// A way to end a run of run_process from another thread: cancel() kills the child's whole process
// group at once (or the child as soon as it starts, when it has not yet), and the run then answers
// ProcessErrorKind::Cancelled. Made for callers whose caller has gone (a client whose connection
// ended): what it started must not run on for nobody. Thread-safe; one run per object.
class ProcessCancel {
 public:
  void cancel();
  bool cancelled() const;

 private:
  friend struct ProcessCancelAccess;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  int pid_ = 0;  // the running child's, while it is not yet reaped
};

struct ProcessOptions {
  std::vector<std::string> argv;                         // argv[0] is the program
  std::map<std::string, std::string> env;                // overlaid on the parent's environment
  std::optional<std::string> stdin_data;                 // written to the child's standard input, then closed
  std::optional<std::chrono::milliseconds> timeout;      // kills the child's whole process group when over
  std::optional<std::string> cwd;                        // working directory of the child
  // Bytes kept of each stream; what comes after is read and dropped (the *_truncated flags say so),
  // so a child that writes without end cannot fill the memory.
  std::optional<std::size_t> max_output;
  // When given, the run can be ended from another thread (see ProcessCancel).
  std::shared_ptr<ProcessCancel> cancel;
};

struct ProcessOutput {
  int exit_code = -1;          // exit status, or -1 when ended by a signal
  int signal = 0;              // the signal that ended the child, 0 when it exited
  std::string stdout_raw;      // bytes as received
  std::string stderr_raw;
  bool stdout_truncated = false;  // more came than max_output kept
  bool stderr_truncated = false;
  bool success() const { return exit_code == 0; }
  // Decoded as UTF-8 with U+FFFD for invalid bytes.
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Decoded and trimmed.
  std::string stdout_trimmed() const;
  std::string stderr_trimmed() const;
  // The cause that ends an error text naming the program's message: the trimmed standard error,
  // or, when the program printed nothing there, "exit status N" ("ended by signal N"), so a failure
  // never reads as a text cut off after its colon.
  std::string failure_text() const;
  // Why it ended, for a failure that printed nothing: "exit status N" or "ended by signal N".
  std::string exit_text() const;
};

enum class ProcessErrorKind {
  InvalidArgument,  // empty argv, or a NUL byte in an argument or the environment
  NotFound,         // the program could not be found or started (told apart from exit status 127)
  SpawnFailed,      // another failure to start
  TimedOut,         // the time-out ran out; the process group was killed
  Io,               // a pipe failed
  TooLong,          // a line read from a piped child ran past the caller's limit
  Cancelled,        // ProcessCancel::cancel() ended it; the process group was killed
};

struct ProcessError {
  ProcessErrorKind kind;
  std::string message;  // e.g. "No such file or directory (os error 2)"
};

// Runs the program to its end, reading both streams together (so neither can fill up and stall).
tl::expected<ProcessOutput, ProcessError> run_process(const ProcessOptions& options);

// The usual case: a program and its arguments with the parent's environment (plus `env`) and
// standard input, bounded in time when `timeout` is given.
tl::expected<ProcessOutput, ProcessError> run_argv(std::vector<std::string> argv,
                                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                                   std::map<std::string, std::string> env = {});

// Convenience: run and answer the trimmed standard output on exit 0, the trimmed standard error
// otherwise (the house rule for external programs); start failures answer their message.
Result<std::string> run_text(const std::vector<std::string>& argv);

// Starts the program detached in its own process group with its streams on /dev/null (unless
// log files are given) and reaps it in the background when it ends. Answers its pid.
struct DetachedLaunch {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
  std::optional<std::string> stdout_path;  // appended to
  std::optional<std::string> stderr_path;  // appended to
  std::optional<std::string> cwd;
};
tl::expected<int, ProcessError> spawn_detached(const DetachedLaunch& launch);

// A long-lived child the caller talks with over its standard input and output (a server that
// speaks a line protocol). Its standard error goes to /dev/null, so a child that writes much there
// can never stall on a full pipe nobody reads. Every wait takes a deadline and polls the pipe, so
// no thread is left blocked on a child that stopped answering. The child leads its own process
// group; kill_and_reap (and the destructor) ends that whole group and reaps the child.
struct PipedLaunch {
  std::vector<std::string> argv;           // argv[0] is the program, found through PATH
  std::map<std::string, std::string> env;  // overlaid on the parent's environment
  std::optional<std::string> cwd;
};

class PipedChild {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the child with its standard input and output on pipes. The start failures are those
  // of run_process (InvalidArgument, NotFound, SpawnFailed, Io).
  static tl::expected<PipedChild, ProcessError> start(const PipedLaunch& launch);

  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&& other) noexcept;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild();  // kill_and_reap()

  int pid() const;

  // Writes every byte to the child's standard input, waiting for room until `deadline`
  // (TimedOut). A child that closed its input gives Io ("Broken pipe (os error 32)").
  tl::expected<void, ProcessError> write_all(std::string_view bytes, Clock::time_point deadline);

  // One line of the child's standard output, up to and including its line feed, or what is left
  // when the stream ends without one; nullopt when the stream ends before any byte. TimedOut when
  // `deadline` passes first; TooLong as soon as more than `max_bytes` arrive before a line feed
  // (the stream is then no longer usable). Only what a line needs is buffered beyond the limit.
  tl::expected<std::optional<std::string>, ProcessError> read_line(Clock::time_point deadline,
                                                                   std::size_t max_bytes);

  // Closes the child's standard input (it sees end of input).
  void close_input();

  // Sends SIGKILL to the child's process group and waits for the child; closes both pipes. Does
  // nothing the second time.
  void kill_and_reap();

 private:
  struct Impl;
  explicit PipedChild(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Ends what this process started and still waits on (the children of run_process and PipedChild,
// each with its whole process group), for quitting: SIGTERM to every group, SIGKILL to those
// whose leader is still there after `grace`, and a short wait for their reaping. From the first
// call on, new children are refused ("the application is quitting"). Detached launches are not
// included: they are meant to outlive the program.
void end_child_groups(std::chrono::milliseconds grace);

// Whether `program` would be found on PATH (or is an executable path).
bool program_on_path(const std::string& program);

}  // namespace quor::core
