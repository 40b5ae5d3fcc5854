#pragma once
// Headless mode: the same start-up and set-up hook without a window. Commands arrive on standard
// input, one JSON object a line ({"id":1,"cmd":"get_system_info","args":{}}; a "bytes" key with
// base64 text sends a raw payload instead); answers ({"id":1,"ok":...} or {"id":1,"error":"..."})
// and events ({"event":"...","payload":...}) leave on standard output, one a line.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <istream>
#include <mutex>
#include <string>
#include <thread>

#include "shell/shell.hpp"

namespace quor::shell {

class HeadlessShell final : public Shell, private core::AppHandle, private core::EventSink {
 public:
  struct Options {
    std::istream* input = nullptr;                 // standard input when null
    std::chrono::milliseconds drain_limit{30000};  // how long end of input waits for calls in flight
  };
  HeadlessShell(core::StateRegistry& states, Options options);
  HeadlessShell(core::StateRegistry& states) : HeadlessShell(states, Options{}) {}

  core::Result<int> run(SetupHook setup, CommandHandler handler) override;
  void post_main(std::function<void()> work) override;
  core::AppHandle& app_handle() { return *this; }

 private:
  // AppHandle
  void exit(int code) override;
  void restart() override;
  core::EventSink& events() override { return *this; }
  // EventSink
  void emit(std::string_view event, const json& payload) override;

  void handle_line(const std::string& line, const CommandHandler& handler);
  // Main thread only: answers are collected and written out whenever the loop runs dry, so a
  // burst of calls costs one write instead of one per answer.
  void answer(const json& id, const Answer& result);
  void flush_answers();

  core::StateRegistry& states_;
  Options options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool input_done_ = false;
  bool exit_requested_ = false;
  int exit_code_ = 0;
  std::size_t in_flight_ = 0;
  std::string pending_output_;
  std::thread::id main_thread_;
};

}  // namespace quor::shell
