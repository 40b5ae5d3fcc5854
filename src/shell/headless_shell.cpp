#include "shell/headless_shell.hpp"

#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "core/json_read.hpp"
#include "core/log.hpp"

namespace quor::shell {

namespace {

std::string base64_decode(const std::string& in, bool& ok) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = -8;
  ok = true;
  for (char c : in) {
    if (c == '=') break;
    auto pos = chars.find(c);
    if (pos == std::string::npos) {
      ok = false;
      return {};
    }
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

}  // namespace

HeadlessShell::HeadlessShell(core::StateRegistry& states, Options options)
    : states_(states), options_(options) {}

void HeadlessShell::post_main(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void HeadlessShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    exit_requested_ = true;
    exit_code_ = code;
  }
  wake_.notify_one();
}

void HeadlessShell::restart() {
  // Without a window there is nothing to bring back: a restart ends this run with status 0.
  exit(0);
}

void HeadlessShell::emit(std::string_view event, const json& payload) {
  json line = {{"event", event}, {"payload", payload}};
  core::write_stdout_line(line.dump(-1, ' ', false, json::error_handler_t::replace));
}

void HeadlessShell::answer(const json& id, const Answer& result) {
  ordered_json line;
  line["id"] = id;
  if (result) {
    line["ok"] = *result;
  } else {
    line["error"] = result.error();
  }
  pending_output_ += line.dump(-1, ' ', false, json::error_handler_t::replace);
  pending_output_ += '\n';
}

void HeadlessShell::flush_answers() {
  if (pending_output_.empty()) return;
  if (pending_output_.back() == '\n') pending_output_.pop_back();
  core::write_stdout_line(pending_output_);
  pending_output_.clear();
}

void HeadlessShell::handle_line(const std::string& line, const CommandHandler& handler) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  // A request nested past the bound is refused before it is parsed: its id alone, copied into
  // the answer, could otherwise exhaust the stack.
  if (!core::json_depth_within(line)) {
    answer(nullptr, core::fail("invalid request: " + core::too_deep_cause()));
    return;
  }
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    answer(nullptr, core::fail("invalid request: expected one JSON object per line"));
    return;
  }
  json id = request.contains("id") ? request["id"] : json(nullptr);
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    answer(id, core::fail("invalid request: missing \"cmd\""));
    return;
  }
  std::string name = cmd->get<std::string>();

  Payload payload = json::object();
  if (auto bytes = request.find("bytes"); bytes != request.end()) {
    bool ok = false;
    std::string data = bytes->is_string() ? base64_decode(bytes->get<std::string>(), ok) : std::string();
    if (!ok) {
      answer(id, core::fail("invalid request: \"bytes\" must be base64 text"));
      return;
    }
    payload = RawBytes{std::move(data)};
  } else if (auto args = request.find("args"); args != request.end()) {
    payload = *args;
  }

  if (name.rfind("plugin:", 0) == 0) {
    // Plug-ins drive the window, which headless mode does not have.
    answer(id, core::fail("plugin " + name.substr(7) + " is not available in headless mode"));
    return;
  }

  {
    std::lock_guard lock(mutex_);
    ++in_flight_;
  }
  Call call;
  call.name = name;
  call.payload = std::move(payload);
  call.window = nullptr;
  call.reply = [this, id](Answer result) {
    auto deliver = [this, id, result = std::move(result)] {
      answer(id, result);
      std::lock_guard lock(mutex_);
      --in_flight_;
    };
    // Answers from tasks are marshalled to the main loop, as in the window.
    if (std::this_thread::get_id() == main_thread_) {
      deliver();
    } else {
      post_main(std::move(deliver));
    }
  };
  if (!handler(std::move(call))) {
    answer(id, core::fail("Command " + name + " not found"));
    std::lock_guard lock(mutex_);
    --in_flight_;
  }
}

core::Result<int> HeadlessShell::run(SetupHook setup, CommandHandler handler) {
  main_thread_ = std::this_thread::get_id();
  SetupContext context{states_, *this, nullptr};
  if (setup) {
    if (auto ok = setup(context); !ok) return core::fail(ok.error());
  }

  // The reader only queues lines; every call is dispatched on the main thread. Lines that arrive
  // together are queued together, so a burst wakes the loop once.
  std::thread reader([this, &handler] {
    auto queue_lines = [this, &handler](std::vector<std::string> lines) {
      if (lines.empty()) return;
      post_main([this, lines = std::move(lines), &handler] {
        for (const auto& line : lines) handle_line(line, handler);
      });
    };
    if (options_.input) {
      std::string line;
      while (std::getline(*options_.input, line)) queue_lines({line});
    } else {
      std::string partial;
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(buf, static_cast<std::size_t>(n));
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1)
          lines.emplace_back(partial, start, nl - start);
        partial.erase(0, start);
        queue_lines(std::move(lines));
      }
      if (!partial.empty()) queue_lines({partial});
    }
    {
      std::lock_guard lock(mutex_);
      input_done_ = true;
    }
    wake_.notify_one();
  });

  std::optional<std::chrono::steady_clock::time_point> drain_deadline;
  int status = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      if (queue_.empty()) {
        lock.unlock();
        flush_answers();
        lock.lock();
      }
      auto ready = [&] { return !queue_.empty() || exit_requested_ || (input_done_ && in_flight_ == 0); };
      // The bounded wait for calls in flight starts once every line read has been dispatched.
      if (input_done_ && queue_.empty() && !drain_deadline)
        drain_deadline = std::chrono::steady_clock::now() + options_.drain_limit;
      if (drain_deadline) {
        if (!wake_.wait_until(lock, *drain_deadline, ready)) break;  // calls still in flight: give up on them
      } else {
        wake_.wait(lock, ready);
      }
      if (exit_requested_) {
        status = exit_code_;
        break;
      }
      if (queue_.empty()) {
        if (input_done_ && in_flight_ == 0) break;
        continue;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }

  flush_answers();
  if (reader.joinable()) {
    if (input_done_) {
      reader.join();
    } else {
      // Still blocked reading standard input (exit requested): leave it to the process's end.
      reader.detach();
    }
  }
  return status;
}

}  // namespace quor::shell
