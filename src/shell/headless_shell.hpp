#pragma once
// Headless mode: the same start-up and set-up hook without a window. Commands arrive on standard
// input, one JSON object a line ({"id":1,"cmd":"get_system_info","args":{}}; a "bytes" key with
// base64 text sends a raw payload instead); answers ({"id":1,"ok":...} or {"id":1,"error":"..."})
// and events ({"event":"...","payload":...}) leave on standard output, one a line.
//
// One loop on the main thread waits for input and for work posted by other threads together, so
// a line is dispatched as soon as it arrives, and answers are written as soon as they are ready
// (those that are ready together leave in one write, bounded in size).
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/input_lines.hpp"
#include "shell/main_queue.hpp"
#include "shell/request_line.hpp"
#include "shell/shell.hpp"

namespace quor::shell {

class HeadlessShell final : public Shell, private core::AppHandle, private core::EventSink {
 public:
  struct Options {
    std::istream* input = nullptr;                 // standard input when null
    std::chrono::milliseconds drain_limit{30000};  // how long end of input waits for calls in flight
    // At SIGTERM or SIGINT: how long the children of the calls in flight get to end before SIGKILL.
    std::chrono::milliseconds child_grace{2000};
  };
  HeadlessShell(core::StateRegistry& states, Options options);
  HeadlessShell(core::StateRegistry& states) : HeadlessShell(states, Options{}) {}
  ~HeadlessShell() override;

  core::Result<int> run(SetupHook setup, CommandHandler handler) override;
  void post_main(std::function<void()> work) override;
  const core::MainThread& main_thread() const override { return queue_->thread(); }
  core::AppHandle& app_handle() { return *this; }
  // The room kept between writes for answers not written yet, and for long answers' texts: each
  // bounded, whatever the longest answer so far. Main thread only.
  std::size_t kept_answer_room() const { return pending_output_.capacity() + written_.capacity(); }

 private:
  // AppHandle
  void exit(int code) override;
  void restart() override;
  core::EventSink& events() override { return *this; }
  // EventSink
  void emit(std::string_view event, const json& payload) override;
  void emit_ordered(std::string_view event, const ordered_json& payload) override;

  // Main thread only (answer and handle_line check it: answers reach them through callbacks).
  void handle_line(std::string_view line, const CommandHandler& handler);
  // A line past kRequestLineLimit, of which only its first bytes were kept.
  void refuse_too_long(std::size_t size, std::string_view head);
  // After a long line: what reading and serving it grew is given back, so the program is not left
  // as large as its longest line.
  void give_back_line_room();
  // Hands each line that `chunk` ends to handle_line (or refuse_too_long), with `between` run
  // after each; no chunk is the end of input, which ends an unfinished last line.
  template <class Between>
  void take_input(std::optional<std::string_view> chunk, const CommandHandler& handler, Between&& between);
  void answer(std::string_view id_text, const Answer& result);
  void answer_error(std::string_view id_text, std::string_view message);
  void answer_not_found(std::string_view id_text, std::string_view name);
  char* output_room(std::size_t size);
  void append_answer_line(std::string_view id_text, std::string_view middle, std::string_view body,
                          std::string_view tail);
  // The ids of calls in flight are kept in numbered slots, so a call's reply holds only the shell
  // and a number: small enough to be stored inside the std::function without an allocation. A
  // line's id is read straight into the free slot it takes once it goes in as a call.
  std::string& next_id_room();
  std::uint32_t take_id_slot();
  void answer_slot(std::uint32_t slot, Answer&& result);
  void flush_answers();
  void run_posted();
  void read_input(const CommandHandler& handler);
  bool finished();
  // SIGTERM or SIGINT: reading stops, the program's children are ended, and the calls in flight
  // are waited for as at end of input; the run then answers 128 + the signal's number.
  void on_quit_signal_received(int sig);

  core::StateRegistry& states_;
  Options options_;
  // Work posted to the loop, and its thread; the replies of calls in flight share it, so those
  // that come after this shell has gone are dropped there. Closed by the destructor.
  const std::shared_ptr<MainQueue> queue_;
  const core::MainThread& main_thread_;  // the queue's record

  // Main thread only.
  bool exit_requested_ = false;
  int exit_code_ = 0;
  std::size_t in_flight_ = 0;
  bool input_done_ = false;
  int quit_signal_ = 0;
  std::optional<std::chrono::steady_clock::time_point> drain_deadline_;
  RequestReader requests_;
  Call call_;  // the call of the line being read, kept for the room of its strings
  std::optional<Answer> answered_;  // where a synchronous row run for call_ leaves its answer
  static constexpr std::uint32_t kNoSlot = UINT32_MAX;
  std::uint32_t reply_slot_ = kNoSlot;  // the slot the reply in call_ answers
  std::unique_ptr<char[]> read_buffer_;  // what one read of standard input brings, kept
  InputLines lines_{kRequestLineLimit};  // the unfinished last line of standard input
  std::string pending_output_;   // answers not written yet, each a whole line, in its first pending_size_ bytes
  std::size_t pending_size_ = 0;
  std::string message_;          // an error text being put together, kept for its capacity
  std::string written_;          // an answer's or an error's JSON text being written, kept for its capacity
  core::AnswerBuffer answer_buffer_;  // long answers of the synchronous commands run on this loop
  std::vector<std::string> id_slots_;
  std::vector<std::uint32_t> free_slots_;
};

}  // namespace quor::shell
