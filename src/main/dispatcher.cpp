#include "main/dispatcher.hpp"

#include <exception>
#include <memory>

namespace quor::app {

Dispatcher::Dispatcher(std::vector<core::CommandRow> rows, core::StateRegistry& states, core::Runtime& runtime,
                       core::AppHandle* app)
    : rows_(std::move(rows)), states_(states), runtime_(runtime), app_(app) {
  for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].name, i);
}

core::Result<json> Dispatcher::read_args(const core::CommandRow& row, const shell::Payload& payload) {
  // The checked arguments, keyed as sent, so the body reads exactly what was checked.
  json args = json::object();
  const json* object = std::get_if<json>(&payload);
  bool raw = !object;
  for (const auto& param : row.params) {
    if (param.injected()) continue;
    const std::string key = param.key();
    auto failed = [&](const std::string& cause) {
      return core::fail("invalid args `" + key + "` for command `" + row.name + "`: " + cause);
    };
    if (raw) {
      return failed("command " + row.name + " expected a value for key " + key +
                    " but the IPC call used a bytes payload");
    }
    const json* value = nullptr;
    if (object->is_object()) {
      if (auto it = object->find(key); it != object->end()) value = &*it;
    }
    if (!value || (param.optional && value->is_null())) {
      if (param.optional) continue;
      return failed("command " + row.name + " missing required key " + key);
    }
    if (auto ok = core::check_value(param, *value); !ok) return failed(ok.error());
    args[key] = *value;
  }
  return args;
}

shell::Answer Dispatcher::run(const core::CommandRow& row, const shell::Payload& payload, core::WindowHandle* window) {
  auto args = read_args(row, payload);
  if (!args) return core::fail(args.error());
  for (const auto& param : row.params) {
    if (param.type == core::ParamType::State && param.state_type && !states_.has(*param.state_type))
      return core::fail("state not managed for field `" + param.type_name + "` on command `" + row.name + "`");
  }
  try {
    core::CallContext context(*args, states_, window, app_);
    return row.body(context);
  } catch (const std::exception& e) {
    return core::fail(std::string(e.what()));
  } catch (...) {
    return core::fail("command " + row.name + " failed");
  }
}

bool Dispatcher::dispatch(shell::Call call) {
  auto found = index_.find(call.name);
  if (found == index_.end()) return false;
  const core::CommandRow& row = rows_[found->second];
  if (row.mode == core::Mode::Sync) {
    call.reply(run(row, call.payload, call.window));
    return true;
  }
  auto shared = std::make_shared<shell::Call>(std::move(call));
  runtime_.spawn_blocking([this, &row, shared] { shared->reply(run(row, shared->payload, shared->window)); });
  return true;
}

}  // namespace quor::app
