#pragma once
// The command dispatcher: finds a call's row by exact name and runs it through core::run_row,
// synchronous commands at once on the calling (main) thread and asynchronous ones as tasks.
#include <string>
#include <unordered_map>
#include <vector>

#include "core/command.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "shell/call.hpp"

namespace quor::app {

class Dispatcher {
 public:
  // Asynchronous bodies may block (children, sockets, files), so they run on the blocking pool.
  Dispatcher(std::vector<core::CommandRow> rows, core::StateRegistry& states, core::Runtime& runtime,
             core::AppHandle* app = nullptr);

  // False, without answering, when no row has exactly this name.
  bool dispatch(shell::Call call);

  void set_app(core::AppHandle* app) { app_ = app; }
  const std::vector<core::CommandRow>& rows() const { return rows_; }

 private:
  shell::Answer run(const core::CommandRow& row, shell::Payload& payload, core::WindowHandle* window);

  std::vector<core::CommandRow> rows_;
  std::unordered_map<std::string, std::size_t> index_;
  core::StateRegistry& states_;
  core::Runtime& runtime_;
  core::AppHandle* app_;
};

}  // namespace quor::app
