#include "main/dispatcher.hpp"

#include <memory>

#include "shell/request_line.hpp"

namespace quor::app {

Dispatcher::Dispatcher(std::vector<core::CommandRow> rows, core::StateRegistry& states, core::Runtime& runtime,
                       core::AppHandle* app)
    : rows_(std::move(rows)), states_(states), runtime_(runtime), app_(app) {
  for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].name, i);
}

shell::Answer Dispatcher::run(const core::CommandRow& row, shell::Payload& payload, core::WindowHandle* window,
                              core::AnswerBuffer* answer_buffer) {
  // Arguments kept as text are read only for the keys the row asks for.
  if (const auto* text = std::get_if<shell::ArgsText>(&payload)) {
    shell::ArgsTextSource source(*text);
    return core::run_row_from(row, &source, states_, window, app_, answer_buffer);
  }
  return core::run_row(row, std::get_if<json>(&payload), states_, window, app_, answer_buffer);
}

bool Dispatcher::dispatch(shell::Call&& call) {
  auto found = index_.find(call.name);
  if (found == index_.end()) return false;
  const core::CommandRow& row = rows_[found->second];
  if (row.mode == core::Mode::Sync) {
    if (main_thread_ && !main_thread_->is_current()) main_thread_->check("the synchronous command " + row.name);
    call.reply(run(row, call.payload, call.window, call.answer_buffer));
    return true;
  }
  auto shared = std::make_shared<shell::Call>(std::move(call));
  // The caller's buffer belongs to its thread, not to the pool's.
  runtime_.spawn_blocking([this, &row, shared] { shared->reply(run(row, shared->payload, shared->window, nullptr)); });
  return true;
}

}  // namespace quor::app
