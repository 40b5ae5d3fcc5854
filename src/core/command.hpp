#pragma once
// Command rows: a command's name, mode, ordered parameters and body. Each component binds its
// rows in its own commands.cpp; the application assembles them into one table.
//
// A body runs only after every parameter was read and checked against its declared type, so it
// reads its arguments with arg<T>() / opt<T>() without further checks. It answers a JSON value or
// an error text (CommandResult); an exception escaping a body is answered as its text.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/shell_handles.hpp"
#include "core/state_registry.hpp"

namespace quor::core {

enum class Mode { Sync, Async };

enum class ParamType {
  Text,
  Bool,
  I64,
  U32,
  U64,
  I32,
  Number,
  TextList,
  TextMap,
  AnyJson,
  Record,       // an object read by the param's `reader`
  RecordList,   // an array of records, each read by the param's `reader`
  State,        // injected: a shared state found by type
  Window,       // injected: the calling window
  App,          // injected: the application handle
};

// Reads a record value; answers the JSON reader's cause on failure ("missing field `id`", ...).
using RecordReader = std::function<Status(const json& value)>;

struct Param {
  std::string name;  // snake_case; the JSON key is its lowerCamel form
  ParamType type = ParamType::Text;
  bool optional = false;
  std::string type_name;            // record or state type name, e.g. "BackgroundTask", "TaskRunner"
  RecordReader reader;              // for Record / RecordList
  std::optional<std::type_index> state_type;  // for State

  std::string key() const;
  bool injected() const { return type == ParamType::State || type == ParamType::Window || type == ParamType::App; }
};

// Parameter builders, so rows read like the command table.
Param text(std::string name);
Param opt_text(std::string name);
Param boolean(std::string name);
Param opt_boolean(std::string name);
Param i64(std::string name);
Param opt_i64(std::string name);
Param i32(std::string name);
Param opt_i32(std::string name);
Param u32(std::string name);
Param opt_u32(std::string name);
Param u64(std::string name);
Param opt_u64(std::string name);
Param number(std::string name);
Param opt_number(std::string name);
Param text_list(std::string name);
Param opt_text_list(std::string name);
Param text_map(std::string name);
Param opt_text_map(std::string name);
Param any_json(std::string name);
Param record(std::string name, std::string type_name, RecordReader reader);
Param record_list(std::string name, std::string type_name, RecordReader reader);
Param window_param();
Param app_param();
template <class T>
Param state(std::string type_name) {
  Param p;
  p.type = ParamType::State;
  p.type_name = std::move(type_name);
  p.state_type = std::type_index(typeid(T));
  return p;
}

// Answers keep the key order of the value they were built from: records list their keys in field
// order (build them as ordered_json), objects assembled as json come out with sorted keys.
using CommandResult = Result<ordered_json>;

class CallContext;
using Body = std::function<CommandResult(CallContext&)>;

struct CommandRow {
  std::string name;
  Mode mode;
  std::vector<Param> params;
  Body body;
};

// Everything a body may use: its checked arguments and the injected values.
class CallContext {
 public:
  CallContext(const json& args, const StateRegistry& states, WindowHandle* window, AppHandle* app)
      : args_(args), states_(states), window_(window), app_(app) {}

  // The argument of parameter `name` (snake_case), converted to T. T is one of std::string, bool,
  // std::int64_t, std::int32_t, std::uint32_t, std::uint64_t, double, std::vector<std::string>,
  // std::map<std::string, std::string>, json.
  template <class T>
  T arg(const std::string& name) const;
  // Absent (missing or null) gives std::nullopt.
  template <class T>
  std::optional<T> opt(const std::string& name) const;

  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }
  WindowHandle* window() const { return window_; }
  AppHandle* app() const { return app_; }

 private:
  const json& raw(const std::string& name) const;
  const json& args_;
  const StateRegistry& states_;
  WindowHandle* window_;
  AppHandle* app_;
};

// A body's answer from an operation's result: its value, or its error text unchanged.
template <class T>
CommandResult answer(Result<T> r) {
  if (!r) return fail(std::move(r.error()));
  return ordered_json(std::move(*r));
}

// Reads one JSON value as a parameter's type; answers the JSON reader's cause on a mismatch,
// "invalid type: string \"50\", expected u32" or "invalid value: integer `-5`, expected u32".
Status check_value(const Param& param, const json& value);

// serde-style description of a JSON value for causes: "string \"50\"", "integer `-5`",
// "floating point `50.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_unexpected(const json& value);

template <class T>
T CallContext::arg(const std::string& name) const {
  return raw(name).get<T>();
}

template <class T>
std::optional<T> CallContext::opt(const std::string& name) const {
  const json& v = raw(name);
  if (v.is_null()) return std::nullopt;
  return v.get<T>();
}

}  // namespace quor::core
