#include "shell/headless_shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/json_read.hpp"
#include "core/log.hpp"

namespace quor::shell {


// Answers that are ready together leave in one write, but never more than this waits in memory.
constexpr std::size_t kFlushBytes = 64 * 1024;

HeadlessShell::HeadlessShell(core::StateRegistry& states, Options options) : states_(states), options_(options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

HeadlessShell::~HeadlessShell() {
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

void HeadlessShell::post_main(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  // A full pipe already holds a wake-up; losing this byte loses nothing.
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(wake_write_, &byte, 1);
}

void HeadlessShell::exit(int code) {
  post_main([this, code] {
    std::lock_guard lock(mutex_);
    exit_requested_ = true;
    exit_code_ = code;
  });
}

void HeadlessShell::restart() {
  // Without a window there is nothing to bring back: a restart ends this run with status 0.
  exit(0);
}

void HeadlessShell::emit(std::string_view event, const json& payload) {
  json line = {{"event", event}, {"payload", payload}};
  core::write_stdout_line(line.dump(-1, ' ', false, json::error_handler_t::replace));
}

void HeadlessShell::emit_ordered(std::string_view event, const ordered_json& payload) {
  // The same line as emit's, the payload's keys in their own order.
  core::write_stdout_line("{\"event\":" + json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace) +
                          ",\"payload\":" + payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "}");
}

void HeadlessShell::answer(std::string_view id_text, const Answer& result) {
  main_thread_.check("HeadlessShell::answer");
  // The line {"id":…,"ok":…} written straight from its parts, the answer never copied.
  pending_output_ += "{\"id\":";
  pending_output_ += id_text;
  if (result) {
    pending_output_ += ",\"ok\":";
    result->append_to(pending_output_);
  } else {
    pending_output_ += ",\"error\":";
    core::append_json_string(pending_output_, result.error());
  }
  pending_output_ += "}\n";
  if (pending_output_.size() >= kFlushBytes) flush_answers();
}

void HeadlessShell::flush_answers() {
  if (pending_output_.empty()) return;
  core::write_stdout_lines(pending_output_);
  pending_output_.clear();
}

void HeadlessShell::handle_line(std::string_view line, const CommandHandler& handler) {
  main_thread_.check("HeadlessShell::handle_line");
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto request = requests_.read(line);
  if (!request) {
    answer(request.error().id_text, core::fail(std::move(request.error().message)));
    return;
  }
  if (request->name.rfind("plugin:", 0) == 0) {
    // Plug-ins drive the window, which headless mode does not have.
    answer(request->id_text, core::fail("plugin " + request->name.substr(7) + " is not available in headless mode"));
    return;
  }

  ++in_flight_;
  Call call;
  call.name = std::move(request->name);
  call.payload = std::move(request->payload);
  call.window = nullptr;
  call.reply = [this, id = request->id_text](Answer result) mutable {
    // Answers from tasks are marshalled to the main loop, as in the window.
    if (main_thread_.is_current()) {
      answer(id, result);
      --in_flight_;
      return;
    }
    post_main([this, id = std::move(id), result = std::move(result)] {
      answer(id, result);
      --in_flight_;
    });
  };
  if (!handler(call)) {
    answer(request->id_text, core::fail("Command " + call.name + " not found"));
    --in_flight_;
  }
}

void HeadlessShell::run_posted() {
  char drain[256];
  while (::read(wake_read_, drain, sizeof drain) > 0) {
  }
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    work.swap(queue_);
  }
  for (auto& item : work) item();
}

// Reads what standard input holds now and dispatches every whole line of it.
void HeadlessShell::read_input(const CommandHandler& handler) {
  char buf[65536];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    if (!partial_.empty()) handle_line(partial_, handler);
    partial_.clear();
    input_done_ = true;
    return;
  }
  std::string_view chunk(buf, static_cast<std::size_t>(n));
  std::size_t start = 0;
  for (std::size_t nl; (nl = chunk.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    if (partial_.empty()) {
      handle_line(chunk.substr(start, nl - start), handler);
    } else {
      partial_.append(chunk.substr(start, nl - start));
      handle_line(partial_, handler);
      partial_.clear();
    }
  }
  partial_.append(chunk.substr(start));
}

bool HeadlessShell::finished() {
  std::lock_guard lock(mutex_);
  return exit_requested_ || (input_done_ && in_flight_ == 0 && queue_.empty());
}

core::Result<int> HeadlessShell::run(SetupHook setup, CommandHandler handler) {
  main_thread_.mark();
  if (wake_read_ < 0) return core::fail("headless mode could not make its wake-up pipe");
  SetupContext context{states_, *this, nullptr};
  if (setup) {
    if (auto ok = setup(context); !ok) return core::fail(ok.error());
  }

  if (options_.input) {
    // A stream given by a caller cannot be polled: its lines are read one at a time, with the
    // work posted meanwhile run between them.
    std::string line;
    while (!finished() && std::getline(*options_.input, line)) {
      handle_line(line, handler);
      run_posted();
      flush_answers();
    }
    input_done_ = true;
  }

  while (!finished()) {
    // End of input waits a bounded time for the calls still in flight, whatever they are.
    if (input_done_ && !drain_deadline_) drain_deadline_ = std::chrono::steady_clock::now() + options_.drain_limit;
    int timeout_ms = -1;
    if (drain_deadline_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*drain_deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;  // calls still in flight: give up on them
      timeout_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
    }
    pollfd fds[2] = {{wake_read_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = input_done_ ? 1 : 2;
    int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0 && errno != EINTR) return core::fail(std::string("headless mode could not wait for input: ") + std::strerror(errno));
    if (ready > 0) {
      if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) read_input(handler);
      if (fds[0].revents & POLLIN) run_posted();
    }
    flush_answers();
  }

  flush_answers();
  std::lock_guard lock(mutex_);
  return exit_requested_ ? exit_code_ : 0;
}

}  // namespace quor::shell
