#include "shell/headless_shell.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include "core/json_read.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/output_cutoff.hpp"
#include "core/process.hpp"

namespace quor::shell {

namespace {

// Answers that are ready together leave in one write, but never more than this waits: a client
// that sent a long batch reads the first answers while the rest are being made, instead of all of
// them after the last.
constexpr std::size_t kFlushBytes = 32 * 1024;
// What one read of standard input takes at most: about a thousand usual lines, as much as a pipe
// holds unless its ends ask for more. The pipes to and from the client are left as they are:
// lines and answers that pass through a pipe of that size are read while they are still in the
// processor's cache, where those of a wider one have long left it.
constexpr std::size_t kReadBytes = 64 * 1024;

// Frees a string's room. Assigning an empty string would not: the library keeps the room of a
// string that a short one is assigned (or moved) to.
void give_back_room(std::string& text) { std::string().swap(text); }

// A quit signal's number, and the wake-up pipe its handler writes to: a handler may only store a
// flag and write a byte, so the loop does the rest.
volatile std::sig_atomic_t quit_signal = 0;
std::atomic<int> signal_wake_fd{-1};

// After a quit signal, how long a write waits for a reader that does not read: the run must end
// even when nobody reads its output (a full pipe), and a reader that does gets the drain's answers.
constexpr std::chrono::milliseconds kOutputGraceAfterQuit{2000};

void on_quit_signal(int sig) {
  const int saved = errno;
  quit_signal = sig;
  // The main thread may be waiting in a write to a full pipe, where the loop never sees the flag.
  core::cut_off_output_waits(kOutputGraceAfterQuit);
  const char byte = 1;
  const int fd = signal_wake_fd.load();
  if (fd >= 0) {
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// SIGTERM and SIGINT end the run through the loop while it runs; what they did before comes back
// after it.
class QuitSignals {
 public:
  explicit QuitSignals(int wake_fd) {
    quit_signal = 0;
    core::prepare_output_cutoff();
    signal_wake_fd.store(wake_fd);
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &old_term_);
    ::sigaction(SIGINT, &action, &old_int_);
  }
  ~QuitSignals() {
    ::sigaction(SIGTERM, &old_term_, nullptr);
    ::sigaction(SIGINT, &old_int_, nullptr);
    signal_wake_fd.store(-1);
  }
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;
  static int received() { return quit_signal; }

 private:
  struct sigaction old_term_ {};
  struct sigaction old_int_ {};
};

}  // namespace

// Room for `size` more bytes at the end of the answers not written yet. The output string is kept
// as long as its room, and only the first pending_size_ bytes count: a line is copied into room
// made once for all its pieces, without the zero-filling a string's growth does first.
char* HeadlessShell::output_room(std::size_t size) {
  if (pending_output_.size() - pending_size_ < size)
    pending_output_.resize(std::max(2 * pending_output_.size(), pending_size_ + size + kFlushBytes));
  char* at = pending_output_.data() + pending_size_;
  pending_size_ += size;
  return at;
}

// Appends the answer line {"id":<id><middle><body><tail>; inlined where it is called, the fixed
// pieces are copied with their sizes known.
inline void HeadlessShell::append_answer_line(std::string_view id_text, std::string_view middle, std::string_view body,
                                              std::string_view tail) {
  constexpr std::string_view head = "{\"id\":";
  char* to = output_room(head.size() + id_text.size() + middle.size() + body.size() + tail.size());
  const auto put = [&to](std::string_view piece) {
    std::memcpy(to, piece.data(), piece.size());
    to += piece.size();
  };
  put(head);
  put(id_text);
  put(middle);
  put(body);
  put(tail);
  if (pending_size_ >= kFlushBytes) flush_answers();
}

HeadlessShell::HeadlessShell(core::StateRegistry& states, Options options)
    : states_(states), options_(options), queue_(MainQueue::make()), main_thread_(queue_->thread()) {}

HeadlessShell::~HeadlessShell() { queue_->close(); }

void HeadlessShell::post_main(std::function<void()> work) { queue_->post(std::move(work)); }

void HeadlessShell::exit(int code) {
  post_main([this, code] {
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
  if (result) {
    if (const std::string* plain = result->plain_string()) {
      append_answer_line(id_text, ",\"ok\":\"", *plain, "\"}\n");
    } else if (const std::string* text = result->text()) {
      append_answer_line(id_text, ",\"ok\":", *text, "}\n");
    } else {
      written_.clear();
      result->append_to(written_);
      append_answer_line(id_text, ",\"ok\":", written_, "}\n");
      // A long tree answer's room is not kept: such answers are rare, and long ones come as text.
      if (written_.capacity() > kFlushBytes) give_back_room(written_);
    }
  } else {
    answer_error(id_text, result.error());
  }
}

void HeadlessShell::answer_error(std::string_view id_text, std::string_view message) {
  written_.clear();
  core::append_json_string(written_, message);
  append_answer_line(id_text, ",\"error\":", written_, "}\n");
  if (written_.capacity() > kFlushBytes) give_back_room(written_);
}

void HeadlessShell::answer_not_found(std::string_view id_text, std::string_view name) {
  // A name of plain characters (as every name of a line of the usual form is) stands in the text
  // as it is; any other is put together first, so its escapes and replacements are those of the
  // whole text.
  if (!requests_.read_plainly() && !core::stands_in_json_string(name)) {
    message_.assign("Command ").append(name).append(" not found");
    return answer_error(id_text, message_);
  }
  append_answer_line(id_text, ",\"error\":\"Command ", name, " not found\"}\n");
}

std::string& HeadlessShell::next_id_room() {
  if (free_slots_.empty()) {
    free_slots_.push_back(static_cast<std::uint32_t>(id_slots_.size()));
    id_slots_.emplace_back();
  }
  return id_slots_[free_slots_.back()];
}

std::uint32_t HeadlessShell::take_id_slot() {
  const std::uint32_t slot = free_slots_.back();
  free_slots_.pop_back();
  return slot;
}

void HeadlessShell::answer_slot(std::uint32_t slot, Answer&& result) {
  answer(id_slots_[slot], result);
  // The text is in the output now: its room goes to the next long answer.
  if (result) answer_buffer_.give_back(std::move(*result));
  free_slots_.push_back(slot);
  --in_flight_;
}

void HeadlessShell::flush_answers() {
  if (pending_size_ == 0) return;
  core::write_stdout_lines(std::string_view(pending_output_.data(), pending_size_));
  pending_size_ = 0;
  // The room a long answer made is given back once it is written; the usual batches keep theirs.
  if (pending_output_.capacity() > core::kAnswerRoomKept) give_back_room(pending_output_);
}

void HeadlessShell::handle_line(std::string_view line, const CommandHandler& handler) {
  main_thread_.check("HeadlessShell::handle_line");
  // Nearly every line begins its object at once; only others may be blank.
  if ((line.empty() || line[0] != '{') && line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  // Every line is read into the same call, and its id into the slot it takes if it goes in as a
  // call, so their strings keep their room.
  Call& call = call_;
  std::string& id_text = next_id_room();
  if (auto read = requests_.read(line, RequestSlots{id_text, call.name, call.payload, call.repeated_keys}); !read) {
    answer_error(read.error().id_text, read.error().message);
    return;
  }
  if (call.name.starts_with("plugin:")) {
    // Plug-ins drive the window, which headless mode does not have.
    message_.assign("plugin ").append(std::string_view(call.name).substr(7));
    message_.append(" is not available in headless mode");
    answer_error(id_text, message_);
    return;
  }

  ++in_flight_;
  const std::uint32_t slot = take_id_slot();
  call.window = nullptr;
  call.answer_buffer = &answer_buffer_;
  // A line answered at once gives its slot back, so the next takes the same one: its reply, still
  // in the call, serves again. A call that went to a task took its reply with it.
  if (reply_slot_ != slot || !call.reply) {
    // The reply holds the queue, not only the shell: a call that ends after the shell has gone
    // finds the queue closed, and its answer is dropped there.
    call.reply = [this, queue = queue_, slot](Answer result) {
      // Answers from tasks are marshalled to the main loop, as in the window.
      queue->run_or_post([this, slot, result = std::move(result)]() mutable { answer_slot(slot, std::move(result)); });
    };
    reply_slot_ = slot;
  }
  // A synchronous row leaves its answer in the loop's own place, to be written at once.
  call.answer_here = &answered_;
  if (!handler(call)) {
    // The commonest refusal is written straight into the output: a client sending many unknown
    // names costs no allocation per line.
    answer_not_found(id_slots_[slot], call.name);
    free_slots_.push_back(slot);
    --in_flight_;
  } else if (answered_) {
    answer_slot(slot, std::move(*answered_));
    answered_.reset();
  } else if (free_slots_.empty() || free_slots_.back() != slot) {
    reply_slot_ = kNoSlot;  // still in flight: the reply the call holds, if any, is not to be used again
  }
}

void HeadlessShell::refuse_too_long(std::size_t size, std::string_view head) {
  const RequestError refused = too_long_line(size, head);
  answer_error(refused.id_text, refused.message);
}

void HeadlessShell::give_back_line_room() {
  requests_.give_back_room();
  call_.payload = json(json::value_t::object);
  call_.repeated_keys.clear();
  for (std::string* text : {&call_.name, &message_})
    if (text->capacity() > InputLines::kRoomKept) give_back_room(*text);
  for (std::string& id : id_slots_)
    if (id.capacity() > InputLines::kRoomKept) give_back_room(id);
#if defined(__GLIBC__)
  // A tree of many small values leaves its room spread through the heap, where the allocator
  // gives back only what lies at its top: the pages in between are given back here.
  malloc_trim(0);
#endif
}

template <class Between>
void HeadlessShell::take_input(std::optional<std::string_view> chunk, const CommandHandler& handler,
                               Between&& between) {
  const auto line = [&](std::string_view text) {
    handle_line(text, handler);
    if (text.size() > InputLines::kRoomKept) give_back_line_room();
    between();
  };
  const auto too_long = [&](std::size_t size, std::string_view head) {
    refuse_too_long(size, head);
    between();
  };
  if (chunk) {
    lines_.take(*chunk, line, too_long);
  } else {
    lines_.finish(line, too_long);
    input_done_ = true;
  }
}

void HeadlessShell::run_posted() {
  for (auto& item : queue_->take()) item();
}

// Reads what standard input holds now and dispatches every whole line of it.
void HeadlessShell::read_input(const CommandHandler& handler) {
  if (!read_buffer_) read_buffer_ = std::make_unique<char[]>(kReadBytes);
  char* buf = read_buffer_.get();
  ssize_t n = ::read(STDIN_FILENO, buf, kReadBytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  take_input(n > 0 ? std::optional(std::string_view(buf, static_cast<std::size_t>(n))) : std::nullopt, handler, [] {});
}

bool HeadlessShell::finished() { return exit_requested_ || (input_done_ && in_flight_ == 0 && queue_->empty()); }

core::Result<int> HeadlessShell::run(SetupHook setup, CommandHandler handler) {
  if (!queue_->ready()) return core::fail("headless mode could not make its wake-up pipe");
  queue_->thread().mark();
  SetupContext context{states_, *this, nullptr};
  if (setup) {
    QUOR_TRY(setup(context));
  }

  if (options_.input) {
    // A stream given by a caller cannot be polled: it is read as it comes, its lines handled one
    // at a time, with the work posted meanwhile run between them.
    const auto between = [this] {
      run_posted();
      flush_answers();
    };
    std::vector<char> buf(kReadBytes);
    while (!finished() && *options_.input) {
      options_.input->read(buf.data(), static_cast<std::streamsize>(buf.size()));
      const auto got = static_cast<std::size_t>(options_.input->gcount());
      if (got > 0) take_input(std::string_view(buf.data(), got), handler, between);
    }
    // An unfinished last line is served as a line, unless the run was asked to end before it.
    if (exit_requested_) {
      input_done_ = true;
    } else {
      take_input(std::nullopt, handler, between);
    }
  }

  const QuitSignals signals(queue_->wake_write_fd());
  while (!finished()) {
    if (QuitSignals::received() != 0 && !quit_signal_) on_quit_signal_received(QuitSignals::received());
    // End of input waits a bounded time for the calls still in flight, whatever they are.
    if (input_done_ && !drain_deadline_) drain_deadline_ = std::chrono::steady_clock::now() + options_.drain_limit;
    int timeout_ms = -1;
    if (drain_deadline_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*drain_deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;  // calls still in flight: give up on them
      timeout_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
    }
    pollfd fds[2] = {{queue_->wake_read_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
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
  // A signal that came as the last call ended still says how the run ended.
  if (!quit_signal_) quit_signal_ = QuitSignals::received();
  if (exit_requested_) return exit_code_;
  // Ended by a signal: the status a shell shows for a program that signal ended.
  return quit_signal_ ? 128 + quit_signal_ : 0;
}

void HeadlessShell::on_quit_signal_received(int sig) {
  quit_signal_ = sig;
  core::log_err("[Quor] Quitting on signal " + std::to_string(sig));
  // No more lines are read; a line not finished is dropped. The children the calls in flight
  // wait on are ended first, so those calls come back and their writes are done in the drain.
  input_done_ = true;
  lines_.drop();
  core::end_child_groups(options_.child_grace);
}

}  // namespace quor::shell
