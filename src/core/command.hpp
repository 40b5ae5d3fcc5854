#pragma once
// Command rows: a command's name, mode, typed parameters and body. Each component binds its rows
// in its own commands.cpp; the application assembles them into one table.
//
// A row names each parameter once, with its key and its type; a shared state the body works on is a
// parameter too, found by its type. As the stores' commands.cpp writes it, with `S` for Mode::Sync
// and `memory()` for state<MemoryStore>("MemoryStore"), each defined once at the top of the list:
//
//   command("memory_save", S, params(memory(), text("category"), text("content")),
//           [](MemoryStore& store, std::string category, std::string content) {
//             return memory_save(store, category, content);
//           }),
//
// The binding reads and checks every argument before the body runs (the dispatcher's error texts
// come from here), hands the body typed values in the declared order and turns whatever the body
// returns into the answer one way (see `answer`). An exception escaping a body is answered as its
// text by `run_row`, which the dispatcher and the tests both call. Rows whose answers are long
// lists (`text_command`) write them into the caller's answer buffer.
#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/json_text.hpp"
#include "core/record_form.hpp"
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

// Reads one record value into its type (held in the std::any); answers the JSON reader's cause on
// failure ("missing field `id`", ...). Records are read once, while the arguments are checked. It is
// handed the keys the value's text repeated (pointers from the value), which the parsed value no
// longer shows: a record whose file form refuses them refuses them from a call too.
using RecordReader = std::function<Result<std::any>(const json& value, const RepeatedKeys& repeats)>;

// What a row declares of one parameter; the typed builders below make these.
struct Param {
  std::string name;  // snake_case; the JSON key is its lowerCamel form, made once with the param
  std::string json_key;
  ParamType type = ParamType::Text;
  bool optional = false;
  std::string type_name;            // record or state type name, e.g. "BackgroundTask", "TaskRunner"
  RecordReader reader;              // for Record / RecordList
  const std::type_info* state_type = nullptr;  // for State

  const std::string& key() const { return json_key; }
  bool injected() const { return type == ParamType::State || type == ParamType::Window || type == ParamType::App; }
};

// One checked argument: the value as sent (none when absent or read as text) and, for records, the
// record read; for a state parameter, the state found in the registry.
struct ArgValue {
  std::optional<json> value;
  std::any record;
  void* state = nullptr;
  // A text argument read as the source's plain text (ArgSource::find_text), in place of `value`.
  std::optional<std::string_view> text;
};

// A call's arguments in declared order. Rows rarely declare more than a few, so they are held
// without a block of their own from the heap.
using ArgValues = boost::container::small_vector<ArgValue, 6>;

// Everything a body is handed: the checked arguments in declared order and the injected values.
// The arguments are the caller's, who keeps them while the body runs.
class CallContext {
 public:
  CallContext(ArgValues& args, const StateRegistry& states, WindowHandle* window, AppHandle* app,
              AnswerBuffer* answer_buffer = nullptr)
      : args_(args), states_(states), window_(window), app_(app), answer_buffer_(answer_buffer) {}

  // The argument of the row's parameter `index` (the binding asks only for its own parameters).
  ArgValue& at(std::size_t index) { return args_[index]; }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }
  WindowHandle* window() const { return window_; }
  AppHandle* app() const { return app_; }
  // The caller's buffer when it handed one (a shell running the body on its own thread), else one
  // of this call's own.
  AnswerBuffer& answer_buffer() { return answer_buffer_ ? *answer_buffer_ : own_buffer_; }

 private:
  ArgValues& args_;
  const StateRegistry& states_;
  WindowHandle* window_;
  AppHandle* app_;
  AnswerBuffer* answer_buffer_;
  AnswerBuffer own_buffer_;
};

// Answers keep the key order of the value they were built from: records list their keys in field
// order (build them as ordered_json), objects assembled as json come out with sorted keys.
using CommandResult = Result<ordered_json>;
// What a row's body answers: the value as a tree, or as JSON text the body wrote itself.
using Body = std::function<Answer(CallContext&)>;

// The TypeScript type of a row's answer, the records it names added to the names given.
using AnswerScript = std::string (*)(TypeScriptNames& named);

struct CommandRow {
  std::string name;
  Mode mode;
  std::vector<Param> params;
  Body body;
  AnswerScript answer_script = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Typed parameters. Each pairs the declaration with the value its body receives.

namespace detail {
Param make_param(std::string name, ParamType type, bool optional);

template <class T>
struct ParamTypeOf;
template <> struct ParamTypeOf<std::string> { static constexpr ParamType value = ParamType::Text; };
template <> struct ParamTypeOf<bool> { static constexpr ParamType value = ParamType::Bool; };
template <> struct ParamTypeOf<std::int64_t> { static constexpr ParamType value = ParamType::I64; };
template <> struct ParamTypeOf<std::int32_t> { static constexpr ParamType value = ParamType::I32; };
template <> struct ParamTypeOf<std::uint32_t> { static constexpr ParamType value = ParamType::U32; };
template <> struct ParamTypeOf<std::uint64_t> { static constexpr ParamType value = ParamType::U64; };
template <> struct ParamTypeOf<double> { static constexpr ParamType value = ParamType::Number; };
template <> struct ParamTypeOf<std::vector<std::string>> { static constexpr ParamType value = ParamType::TextList; };
template <> struct ParamTypeOf<std::map<std::string, std::string>> {
  static constexpr ParamType value = ParamType::TextMap;
};
template <> struct ParamTypeOf<json> { static constexpr ParamType value = ParamType::AnyJson; };

// The checked JSON value as T; strings and JSON values are moved out, never copied.
template <class T>
T take_value(json& value) {
  if constexpr (std::is_same_v<T, json>) {
    return std::move(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::move(value.get_ref<std::string&>());
  } else {
    return value.get<T>();
  }
}
}  // namespace detail

// A required argument of type T.
template <class T>
struct Required {
  Param param;
  static T take(CallContext& ctx, std::size_t i) {
    ArgValue& arg = ctx.at(i);
    if constexpr (std::is_same_v<T, std::string>) {
      if (arg.text) return std::string(*arg.text);
    }
    return detail::take_value<T>(*arg.value);  // a required argument is there once read
  }
};

// An optional argument: missing or null gives std::nullopt.
template <class T>
struct Optional {
  Param param;
  static std::optional<T> take(CallContext& ctx, std::size_t i) {
    ArgValue& arg = ctx.at(i);
    if constexpr (std::is_same_v<T, std::string>) {
      if (arg.text) return std::string(*arg.text);
    }
    if (!arg.value || arg.value->is_null()) return std::nullopt;
    return detail::take_value<T>(*arg.value);
  }
};

// A record (or a list of records) read by its reader while the arguments were checked.
template <class T>
struct RecordArg {
  Param param;
  static T take(CallContext& ctx, std::size_t i) { return std::any_cast<T&&>(std::move(ctx.at(i).record)); }
};

// A shared state registered by the set-up hook; the dispatcher refuses the call when it is absent,
// so the body always receives it (found once per call, while the states are checked).
template <class T>
struct StateArg {
  Param param;
  static T& take(CallContext& ctx, std::size_t i) { return *static_cast<T*>(ctx.at(i).state); }
};

// The calling window (null in headless mode) and the application handle.
struct WindowArg {
  Param param;
  static WindowHandle* take(CallContext& ctx, std::size_t) { return ctx.window(); }
};
struct AppArg {
  Param param;
  static AppHandle* take(CallContext& ctx, std::size_t) { return ctx.app(); }
};

template <class T>
Required<T> required(std::string name) {
  return {detail::make_param(std::move(name), detail::ParamTypeOf<T>::value, false)};
}
template <class T>
Optional<T> optional(std::string name) {
  return {detail::make_param(std::move(name), detail::ParamTypeOf<T>::value, true)};
}

// The builders rows are written with.
inline Required<std::string> text(std::string name) { return required<std::string>(std::move(name)); }
inline Optional<std::string> opt_text(std::string name) { return optional<std::string>(std::move(name)); }
inline Required<bool> boolean(std::string name) { return required<bool>(std::move(name)); }
inline Optional<bool> opt_boolean(std::string name) { return optional<bool>(std::move(name)); }
inline Required<std::int64_t> i64(std::string name) { return required<std::int64_t>(std::move(name)); }
inline Optional<std::int64_t> opt_i64(std::string name) { return optional<std::int64_t>(std::move(name)); }
inline Required<std::int32_t> i32(std::string name) { return required<std::int32_t>(std::move(name)); }
inline Optional<std::int32_t> opt_i32(std::string name) { return optional<std::int32_t>(std::move(name)); }
inline Required<std::uint32_t> u32(std::string name) { return required<std::uint32_t>(std::move(name)); }
inline Optional<std::uint32_t> opt_u32(std::string name) { return optional<std::uint32_t>(std::move(name)); }
inline Required<std::uint64_t> u64(std::string name) { return required<std::uint64_t>(std::move(name)); }
inline Optional<std::uint64_t> opt_u64(std::string name) { return optional<std::uint64_t>(std::move(name)); }
inline Required<double> number(std::string name) { return required<double>(std::move(name)); }
inline Optional<double> opt_number(std::string name) { return optional<double>(std::move(name)); }
inline Required<std::vector<std::string>> text_list(std::string name) {
  return required<std::vector<std::string>>(std::move(name));
}
inline Optional<std::vector<std::string>> opt_text_list(std::string name) {
  return optional<std::vector<std::string>>(std::move(name));
}
inline Required<std::map<std::string, std::string>> text_map(std::string name) {
  return required<std::map<std::string, std::string>>(std::move(name));
}
inline Optional<std::map<std::string, std::string>> opt_text_map(std::string name) {
  return optional<std::map<std::string, std::string>>(std::move(name));
}
inline Required<json> any_json(std::string name) { return required<json>(std::move(name)); }

// A record parameter of type T, read by `read` (which answers the JSON reader's cause), handed the
// keys the value's text repeated.
template <class T>
RecordArg<T> record(std::string name, std::string type_name,
                    std::function<Result<T>(const json&, const RepeatedKeys&)> read) {
  Param p = detail::make_param(std::move(name), ParamType::Record, false);
  p.type_name = std::move(type_name);
  p.reader = [read = std::move(read)](const json& value, const RepeatedKeys& repeats) -> Result<std::any> {
    return std::any(QUOR_TRY(read(value, repeats)));
  };
  return {std::move(p)};
}

// The same for a record whose reader takes the last of repeated keys.
template <class T>
RecordArg<T> record(std::string name, std::string type_name, std::function<Result<T>(const json&)> read) {
  return record<T>(std::move(name), std::move(type_name),
                   std::function<Result<T>(const json&, const RepeatedKeys&)>(
                       [read = std::move(read)](const json& value, const RepeatedKeys&) { return read(value); }));
}

// An array of records of type T, each read by `read`.
template <class T>
RecordArg<std::vector<T>> record_list(std::string name, std::string type_name,
                                      std::function<Result<T>(const json&)> read) {
  Param p = detail::make_param(std::move(name), ParamType::RecordList, false);
  p.type_name = std::move(type_name);
  // Called with the whole array once it is known to be one; the first item that fails answers.
  p.reader = [read = std::move(read)](const json& list, const RepeatedKeys&) -> Result<std::any> {
    std::vector<T> items;
    items.reserve(list.size());
    for (const auto& value : list) {
      items.push_back(QUOR_TRY(read(value)));
    }
    return std::any(std::move(items));
  };
  return {std::move(p)};
}

template <class T>
StateArg<T> state(std::string type_name) {
  Param p = detail::make_param("", ParamType::State, false);
  p.type_name = std::move(type_name);
  p.state_type = &typeid(T);
  return {std::move(p)};
}
inline WindowArg window() { return {detail::make_param("", ParamType::Window, false)}; }
inline AppArg app() { return {detail::make_param("", ParamType::App, false)}; }

// ---------------------------------------------------------------------------------------------
// Answers: the one way a body's return value becomes a command's answer.
//   Result<T> / Status   its error text unchanged, or the value as below (Status: null)
//   std::optional<T>     null when empty
//   a record             its described form (core/record_form.hpp), keys in field order
//   a list of records    an array of those
//   anything else        the JSON value nlohmann makes of it

template <class T>
ordered_json answer_value(T&& value);

// An answer made as JSON ahead of the answer (a record's form checked while written, a list the
// body wrote as text) that stands for a value of type T: answered as it is, declared as T.
template <class T>
struct Answered {
  using Stands = T;
  AnswerJson value;
};

namespace detail {
template <class T>
struct IsAnswered : std::false_type {};
template <class T>
struct IsAnswered<Answered<T>> : std::true_type {};
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};
}  // namespace detail

template <class T>
ordered_json answer_value(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, ordered_json>) {
    return std::forward<T>(value);
  } else if constexpr (std::is_same_v<V, json>) {
    return ordered_json(value);
  } else if constexpr (detail::IsOpt<V>::value) {
    if (!value) return nullptr;
    return answer_value(std::move(*value));
  } else if constexpr (HasForm<V>) {
    return write_record(value);
  } else if constexpr (detail::IsVec<V>::value) {
    return form_value(value);
  } else {
    return ordered_json(std::forward<T>(value));
  }
}

namespace detail {
// A text answer kept as a plain string when it stands in JSON as it is, written as its JSON text
// when it is other ASCII (the text then reads back as the same string), else held as a value.
Answer text_answer(std::string&& value);
}  // namespace detail

template <class T>
Answer answer(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, Status>) {
    QUOR_TRY(std::move(value));
    return AnswerJson();
  } else if constexpr (detail::IsResult<V>::value) {
    return answer(QUOR_TRY(std::move(value)));
  } else if constexpr (std::is_same_v<V, AnswerJson>) {
    return std::forward<T>(value);
  } else if constexpr (detail::IsAnswered<V>::value) {
    return std::move(value.value);
  } else if constexpr (std::is_same_v<V, std::string>) {
    if constexpr (std::is_rvalue_reference_v<T&&>) {
      return detail::text_answer(std::move(value));
    } else {
      return detail::text_answer(std::string(value));
    }
  } else {
    return AnswerJson(answer_value(std::forward<T>(value)));
  }
}

// ---------------------------------------------------------------------------------------------
// Rows.

template <class... P>
struct Params {
  std::tuple<P...> items;
};
template <class... P>
Params<P...> params(P... p) {
  return {std::tuple<P...>(std::move(p)...)};
}

// The TypeScript type of what a body returning T answers, as `answer` makes it: a Status or nothing
// answers null, a Result its value, an answer the body wrote itself free JSON.
template <class T>
std::string answer_script(TypeScriptNames& named) {
  if constexpr (std::is_void_v<T> || std::is_same_v<T, Status>) {
    return "null";
  } else if constexpr (detail::IsResult<T>::value) {
    return answer_script<typename T::value_type>(named);
  } else if constexpr (std::is_same_v<T, AnswerJson>) {
    return "unknown";
  } else if constexpr (detail::IsAnswered<T>::value) {
    return answer_script<typename T::Stands>(named);
  } else {
    return type_script<T>(named);
  }
}

namespace detail {
template <bool with_buffer, class F, class... P>
struct Returns {
  using type = std::invoke_result_t<F&, decltype(P::take(std::declval<CallContext&>(), 0))...>;
};
template <class F, class... P>
struct Returns<true, F, P...> {
  using type = std::invoke_result_t<F&, AnswerBuffer&, decltype(P::take(std::declval<CallContext&>(), 0))...>;
};

// The row, its body handed the caller's answer buffer first when `with_buffer`.
template <bool with_buffer, class F, class... P>
CommandRow make_row(std::string name, Mode mode, Params<P...> declared, F body) {
  CommandRow row{std::move(name), mode, {}, {}};
  std::apply([&](auto&... p) { (row.params.push_back(std::move(p.param)), ...); }, declared.items);
  row.answer_script = &answer_script<std::remove_cvref_t<typename Returns<with_buffer, F, P...>::type>>;
  row.body = [body = std::move(body)](CallContext& ctx) -> Answer {
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> Answer {
      auto call = [&] {
        if constexpr (with_buffer) {
          return body(ctx.answer_buffer(), P::take(ctx, I)...);
        } else {
          return body(P::take(ctx, I)...);
        }
      };
      if constexpr (std::is_void_v<decltype(call())>) {
        call();
        return AnswerJson();
      } else {
        return answer(call());
      }
    }(std::index_sequence_for<P...>{});
  };
  return row;
}
}  // namespace detail

// A row whose body receives each parameter's typed value in the declared order.
template <class F, class... P>
CommandRow command(std::string name, Mode mode, Params<P...> declared, F body) {
  return detail::make_row<false>(std::move(name), mode, std::move(declared), std::move(body));
}

// A row whose long answer is written as text: its body is handed the caller's answer buffer
// (AnswerBuffer&) before the declared parameters' values. The buffer is no parameter: nothing of
// it is read from the call's arguments.
template <class F, class... P>
CommandRow text_command(std::string name, Mode mode, Params<P...> declared, F body) {
  return detail::make_row<true>(std::move(name), mode, std::move(declared), std::move(body));
}
template <class F>
CommandRow text_command(std::string name, Mode mode, F body) {
  return text_command(std::move(name), mode, params(), std::move(body));
}

// A row without parameters.
template <class F>
CommandRow command(std::string name, Mode mode, F body) {
  return command(std::move(name), mode, params(), std::move(body));
}

// ---------------------------------------------------------------------------------------------
// Checking and running.

// Reads one JSON value as a parameter's type: for records the record read (handed `repeats`, the
// keys the value's text repeated), else an empty value. Answers the JSON reader's cause on a
// mismatch, "invalid type: string \"50\", expected u32" or "invalid value: integer `-5`, expected u32".
Result<std::any> check_value(const Param& param, const json& value, const RepeatedKeys& repeats = {});

// How a call's arguments are read.
enum class ArgReading {
  // The page's calls: each key is the parameter's lowerCamel form; a missing required key or a value
  // of the wrong type refuses the call.
  Strict,
  // Frames from a remote peer, which has always been answered this way: each key is the
  // parameter's name as written (snake_case); `args` that is not an object, or a member of the
  // wrong JSON type, counts as absent; a u32 takes the low 32 bits of any integer from 0 to
  // 2^64-1. Only a required key that is absent refuses the call.
  Lenient,
};

// Where a call's arguments are found by key: a JSON object, or a form that makes only the values
// a row asks for (a shell's request text).
class ArgSource {
 public:
  virtual ~ArgSource() = default;
  // The value sent under `key`, which the reading moves from; null when there is none (also when
  // the arguments are not an object).
  virtual json* find(const std::string& key) = 0;
  // The value under `key` when it is a string the source holds as its plain text (nothing to
  // unescape), which stays valid while the source's arguments do; none otherwise, and then
  // `find` answers. A text parameter reads it without making a JSON value of it.
  virtual std::optional<std::string_view> find_text(const std::string&) { return std::nullopt; }
  // The keys that objects inside the arguments' text repeated, by JSON pointer from the arguments'
  // object ("/task" for the task's own keys); null when the source noted none.
  virtual const RepeatedKeys* repeated_keys() const { return nullptr; }
};

// The arguments as a JSON value: an object's members by key, nothing in anything else; with the
// keys its text repeated when the parse noted them.
class JsonArgs final : public ArgSource {
 public:
  explicit JsonArgs(json& args, const RepeatedKeys* repeats = nullptr) : args_(args), repeats_(repeats) {}
  json* find(const std::string& key) override;
  const RepeatedKeys* repeated_keys() const override { return repeats_; }

 private:
  json& args_;
  const RepeatedKeys* repeats_;
};

// Reads and checks every parameter of `row` from the call's arguments (null `args`: the call
// carried raw bytes), moving the values out; the first failure answers the complete error text
// "invalid args `{key}` for command `{name}`: {cause}".
Result<ArgValues> read_args(const CommandRow& row, json* args, ArgReading reading = ArgReading::Strict);
// The same from any source of arguments (null: raw bytes).
Result<ArgValues> read_args_from(const CommandRow& row, ArgSource* args, ArgReading reading = ArgReading::Strict);

// Runs `row` as every caller must: reads its arguments, checks that its states are registered,
// runs the body and answers any exception escaping it as its text. Error texts leave without a
// final line break.
// `answer_buffer` is the caller's, when the body runs on the thread that owns it; none gives the
// call a buffer of its own.
Answer run_row(const CommandRow& row, json* args, const StateRegistry& states, WindowHandle* window,
               AppHandle* app, AnswerBuffer* answer_buffer = nullptr);
// The same from any source of arguments (null: raw bytes).
Answer run_row_from(const CommandRow& row, ArgSource* args, const StateRegistry& states, WindowHandle* window,
                    AppHandle* app, AnswerBuffer* answer_buffer = nullptr);

// Runs `row` for a remote peer: its arguments read leniently, its states checked as run_row checks
// them. The body's answer passes unchanged, line breaks and all, and an exception escaping the body
// is not caught: the remote peer's loop answers it in its own words.
Answer run_row_lenient(const CommandRow& row, json* args, const StateRegistry& states);

// Checks a command table once, at start-up: names are unique, and every state a row names is
// registered. Answers one line per fault.
std::vector<std::string> check_table(const std::vector<CommandRow>& rows, const StateRegistry& states);

// The table is ours, so a fault in it is a fault of this build: the start-up fails with every
// fault check_table finds ("Command table: <fault>; <fault>").
Status require_sound_table(const std::vector<CommandRow>& rows, const StateRegistry& states);

}  // namespace quor::core
