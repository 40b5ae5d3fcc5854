#include "main/dispatcher.hpp"

#include <cstdint>
#include <cstring>
#include <memory>

#include "shell/request_line.hpp"

namespace quor::app {

std::size_t CommandNameHash::operator()(std::string_view name) const noexcept {
  constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ULL;
  const auto word_at = [&](std::size_t i) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    return word;
  };
  std::uint64_t hash = kMix ^ name.size();
  const auto mix = [&](std::uint64_t word) {
    hash = (hash ^ word) * kMix;
    hash ^= hash >> 29;
  };
  if (name.size() < 8) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < name.size(); ++i) word |= std::uint64_t(static_cast<unsigned char>(name[i])) << (8 * i);
    mix(word);
  } else {
    for (std::size_t i = 0; i + 8 <= name.size(); i += 8) mix(word_at(i));
    // The last bytes as the end of one more whole word (some may count twice: the length is in).
    if (name.size() % 8 != 0) mix(word_at(name.size() - 8));
  }
  return static_cast<std::size_t>(hash);
}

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
