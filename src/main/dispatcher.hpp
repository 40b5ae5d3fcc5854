#pragma once
// The command dispatcher: finds a call's row by exact name and runs it through core::run_row,
// synchronous commands at once on the calling thread, which must be the shell's main thread (the
// shell's loop runs them one at a time, writing long answers into the shell's answer buffer), and
// asynchronous ones as tasks (with buffers of their own).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/main_thread.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "shell/call.hpp"

namespace quor::app {

// The index's hash of a command name, eight bytes at a step: every line looks its name up, and
// names are short words of ASCII, so the library's byte-wise hash costs more than the rest of
// the lookup. Names from outside only choose a bucket.
struct CommandNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept;
};

class Dispatcher {
 public:
  // Asynchronous bodies may block (children, sockets, files), so they run on the blocking pool,
  // which gives each a thread of its own: a call's time-out counts from the call.
  Dispatcher(std::vector<core::CommandRow> rows, core::StateRegistry& states, core::Runtime& runtime,
             core::AppHandle* app = nullptr);

  // False, without answering or touching the call, when no row has exactly this name. Once the shell's main thread is
  // set, a synchronous row dispatched from any other thread stops the process (MainThread::check).
  bool dispatch(shell::Call&& call);

  void set_app(core::AppHandle* app) { app_ = app; }
  void set_main_thread(const core::MainThread* main_thread) { main_thread_ = main_thread; }
  const std::vector<core::CommandRow>& rows() const { return rows_; }

 private:
  shell::Answer run(const core::CommandRow& row, shell::Call& call, core::AnswerBuffer* answer_buffer);

  // The row named exactly `name`; null when there is none.
  const core::CommandRow* find(std::string_view name) const;

  // The rows by name: open addressing over the names' hashes, at most half full, so a probe for a
  // name that is not there (every unknown name a client sends) ends at an empty slot within a step
  // or two, and a hit compares one name.
  struct IndexSlot {
    std::size_t hash = 0;
    std::uint32_t row = kNoRow;
  };
  static constexpr std::uint32_t kNoRow = UINT32_MAX;

  std::vector<core::CommandRow> rows_;
  std::vector<IndexSlot> index_;
  std::size_t index_mask_ = 0;
  core::StateRegistry& states_;
  core::Runtime& runtime_;
  core::AppHandle* app_;
  const core::MainThread* main_thread_ = nullptr;
};

}  // namespace quor::app
