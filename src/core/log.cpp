#include "core/log.hpp"
#include "core/output_cutoff.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace quor::core {

namespace {

std::mutex g_log_mutex;

// The wake-up pipe of writes waiting for room, made by prepare_output_cutoff, and the moment (in
// CLOCK_MONOTONIC nanoseconds) past which a write no longer waits; 0 while writes wait as long as
// it takes. Both are read by a signal handler's call, so they are lock-free atomics.
std::atomic<int> g_cutoff_wake_read{-1};
std::atomic<int> g_cutoff_wake_write{-1};
std::atomic<std::int64_t> g_cutoff_ns{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Waits until `fd` takes more bytes; false once the cut-off has passed with no room.
bool wait_for_room(int fd) {
  for (;;) {
    const std::int64_t cutoff = g_cutoff_ns.load();
    const int wake = g_cutoff_wake_read.load();
    int timeout_ms = -1;
    if (cutoff != 0) {
      const std::int64_t left = cutoff - monotonic_ns();
      timeout_ms = left > 0 ? static_cast<int>((left + 999'999) / 1'000'000) : 0;
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, cutoff == 0 && wake >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // a descriptor poll does not take: the write itself says how it went
    }
    if (fds[0].revents != 0) return true;  // room, or an error the write will meet
    if (ready == 0) return false;          // past the cut-off
    // Woken by the cut-off: wait again, now bounded.
  }
}

// Writes all of `data` to `fd`, waiting for a slow reader as long as it takes until a cut-off is
// set. A write to a pipe or socket blocks until all of it has gone, so there no more than the
// room poll promises (PIPE_BUF) is written at a time: a reader that stopped reading holds it in
// poll, where the cut-off reaches it, not in write. What finds no room past the cut-off is
// dropped: nobody reads it.
void write_whole(int fd, std::string_view data) {
  struct stat st {};
  const bool may_block = ::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  while (!data.empty()) {
    if (may_block && !wait_for_room(fd)) return;
    const std::size_t size = may_block ? std::min<std::size_t>(data.size(), PIPE_BUF) : data.size();
    const ssize_t n = ::write(fd, data.data(), size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;  // a closed pipe or a full disk: the line is lost either way
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Under the log lock: whatever the stream's own buffer holds leaves first (nothing of ours is
// ever left there), then the text.
void write_locked(std::FILE* stream, std::string_view text) {
  std::lock_guard lock(g_log_mutex);
  std::fflush(stream);
  write_whole(::fileno(stream), text);
}

// The characters that end a line for some reader of the console: the C0 controls but the tab (a
// line feed, a carriage return, a vertical tab, a form feed and the separators U+001C to U+001E),
// and the Unicode line breaks U+0085, U+2028 and U+2029. The bytes of any other character never
// are one of these, nor part of one.
std::size_t line_break_size(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20) return c == '\t' ? 0 : 1;
  if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
  if (c == 0xE2 && at + 2 < text.size() && text[at + 1] == '\x80' &&
      (text[at + 2] == '\xA8' || text[at + 2] == '\xA9'))
    return 3;
  return 0;
}

// A line break inside a logged text, written as an escape: \n, \r, \x0b, \u2028.
void append_escaped_break(std::string& out, std::string_view brk) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (brk == "\n") {
    out.append("\\n");
  } else if (brk == "\r") {
    out.append("\\r");
  } else if (brk.size() == 1) {
    const auto c = static_cast<unsigned char>(brk[0]);
    out.append("\\x");
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  } else {
    out.append(brk.size() == 2 ? "\\u0085" : brk[2] == '\xA8' ? "\\u2028" : "\\u2029");
  }
}

// One event is one console line, whatever its text holds: a text from outside (a request, a remote
// command's name, a task's name) with a line break in it would start a line of its own, and one
// that starts with "{" reads as an answer in headless mode. Its breaks are escaped, and a line that
// would begin with "{" begins with a blank.
void write_line(std::FILE* stream, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 2);
  if (!line.empty() && line.front() == '{') text.push_back(' ');
  std::size_t done = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (const std::size_t size = line_break_size(line, i); size > 0) {
      text.append(line.substr(done, i - done));
      append_escaped_break(text, line.substr(i, size));
      i += size - 1;
      done = i + 1;
    }
  }
  text.append(line.substr(done));
  text.push_back('\n');
  write_locked(stream, text);
}

}  // namespace

void write_stdout_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  write_locked(stdout, text);
}

void write_stdout_lines(std::string_view lines) { write_locked(stdout, lines); }

bool prepare_output_cutoff() {
  if (g_cutoff_wake_write.load() >= 0) return true;
  int fds[2];
  if (::pipe(fds) != 0) return false;
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  g_cutoff_wake_read.store(fds[0]);
  g_cutoff_wake_write.store(fds[1]);
  return true;
}

void cut_off_output_waits(std::chrono::milliseconds grace) {
  if (g_cutoff_ns.load() != 0) return;
  g_cutoff_ns.store(monotonic_ns() + static_cast<std::int64_t>(grace.count()) * 1'000'000);
  // The byte is never read: every write waiting now or later sees the pipe readable.
  if (const int fd = g_cutoff_wake_write.load(); fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
  }
}

void log_out(std::string_view line) { write_line(stdout, line); }
void log_err(std::string_view line) { write_line(stderr, line); }

}  // namespace quor::core
