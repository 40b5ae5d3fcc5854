#include "main/dispatcher.hpp"

#include <algorithm>
#include <memory>

namespace quor::app {

Dispatcher::Dispatcher(std::vector<core::CommandRow> rows, core::StateRegistry& states, core::Runtime& runtime,
                       core::AppHandle* app)
    : rows_(std::move(rows)), states_(states), runtime_(runtime), app_(app) {
  for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].name, i);
}

namespace {

// Whether the row reads anything from the call's arguments: a row that does not is never handed
// them, so arguments that came as text are never made into a tree for it.
bool reads_args(const core::CommandRow& row) {
  return std::any_of(row.params.begin(), row.params.end(), [](const core::Param& p) { return !p.injected(); });
}

}  // namespace

shell::Answer Dispatcher::run(const core::CommandRow& row, shell::Payload& payload, core::WindowHandle* window,
                              core::AnswerBuffer* answer_buffer) {
  // A row without arguments never looks at them, so text left unread stands for them as none.
  json* args = reads_args(row) ? shell::args_json(payload) : std::get_if<json>(&payload);
  return core::run_row(row, args, states_, window, app_, answer_buffer);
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
