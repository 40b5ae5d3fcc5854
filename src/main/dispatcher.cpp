#include "main/dispatcher.hpp"

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/text.hpp"
#include "shell/request_line.hpp"

namespace quor::app {

std::size_t CommandNameHash::operator()(std::string_view name) const noexcept {
  constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ULL;
  const auto word_at = [&](std::size_t i) { return core::word_at(name.data() + i); };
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
  std::size_t size = 16;
  while (size < 2 * rows_.size()) size *= 2;
  index_.resize(size);
  index_mask_ = size - 1;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const std::size_t hash = CommandNameHash{}(rows_[i].name);
    std::size_t at = hash & index_mask_;
    bool taken = false;  // a name registered twice keeps its first row (the table check names it)
    for (; index_[at].row != kNoRow; at = (at + 1) & index_mask_)
      taken = taken || (index_[at].hash == hash && rows_[index_[at].row].name == rows_[i].name);
    if (!taken) index_[at] = {hash, static_cast<std::uint32_t>(i)};
  }
}

namespace {

// Whether two names are the same, compared eight bytes at a step as they were hashed: a hit
// compares a short word or two this way, without a library call.
bool same_name(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  for (std::size_t i = 0; i + 8 <= n; i += 8)
    if (core::word_at(a.data() + i) != core::word_at(b.data() + i)) return false;
  return core::word_at(a.data() + n - 8) == core::word_at(b.data() + n - 8);  // the last bytes, some of them again
}

}  // namespace

const core::CommandRow* Dispatcher::find(std::string_view name) const {
  const std::size_t hash = CommandNameHash{}(name);
  for (std::size_t at = hash & index_mask_;; at = (at + 1) & index_mask_) {
    const IndexSlot& slot = index_[at];
    if (slot.row == kNoRow) return nullptr;
    if (slot.hash == hash && same_name(rows_[slot.row].name, name)) return &rows_[slot.row];
  }
}

shell::Answer Dispatcher::run(const core::CommandRow& row, shell::Call& call, core::AnswerBuffer* answer_buffer) {
  // Arguments kept as text are read only for the keys the row asks for.
  if (const auto* text = std::get_if<shell::ArgsText>(&call.payload)) {
    shell::ArgsTextSource source(*text);
    return core::run_row_from(row, &source, states_, call.window, app_, answer_buffer);
  }
  json* args = std::get_if<json>(&call.payload);
  if (!args) return core::run_row_from(row, nullptr, states_, call.window, app_, answer_buffer);
  core::JsonArgs source(*args, call.repeated_keys.empty() ? nullptr : &call.repeated_keys);
  return core::run_row_from(row, &source, states_, call.window, app_, answer_buffer);
}

bool Dispatcher::dispatch(shell::Call&& call) {
  const core::CommandRow* found = find(call.name);
  if (!found) return false;
  const core::CommandRow& row = *found;
  if (row.mode == core::Mode::Sync) {
    if (main_thread_ && !main_thread_->is_current()) main_thread_->check("the synchronous command " + row.name);
    if (call.answer_here) {
      call.answer_here->emplace(run(row, call, call.answer_buffer));
    } else {
      call.reply(run(row, call, call.answer_buffer));
    }
    return true;
  }
  auto shared = std::make_shared<shell::Call>(std::move(call));
  shared->answer_here = nullptr;  // the shell's place is for answers made while it waits
  // The caller's buffer belongs to its thread, not to the pool's.
  runtime_.spawn_blocking([this, &row, shared] { shared->reply(run(row, *shared, nullptr)); });
  return true;
}

}  // namespace quor::app
