#include "core/command.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <set>

#include "core/json_read.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

namespace quor::core {

namespace detail {
Param make_param(std::string name, ParamType type, bool optional) {
  Param p;
  p.name = std::move(name);
  p.json_key = lower_camel(p.name);
  p.type = type;
  p.optional = optional;
  return p;
}

Answer text_answer(std::string&& value) {
  // Most answers need no escape: the text is the value between quotes, which the answer keeps.
  if (stands_in_json_string(value)) return Answer(tl::in_place, AnswerJson::plain, std::move(value));
  // Text that is not ASCII may hold bytes that are not UTF-8, which the written form replaces:
  // such a value stays a value, so the answer's tree holds it as the body returned it.
  if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return AnswerJson(ordered_json(value));
  std::string text;
  text.reserve(value.size() + 2);
  append_json_string(text, value);
  return AnswerJson::from_text(std::move(text));
}
}  // namespace detail

namespace {

Result<std::any> accepted() { return std::any(); }

template <class T>
Result<std::any> check_integer(const json& value, std::string_view expected) {
  QUOR_TRY(read_integer<T>(value, expected));
  return accepted();
}

}  // namespace

Result<std::any> check_value(const Param& param, const json& value, const RepeatedKeys& repeats) {
  switch (param.type) {
    case ParamType::Text:
      if (!value.is_string()) return fail(invalid_type(value, "a string"));
      return accepted();
    case ParamType::Bool:
      if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
      return accepted();
    case ParamType::I64: return check_integer<std::int64_t>(value, "i64");
    case ParamType::I32: return check_integer<std::int32_t>(value, "i32");
    case ParamType::U32: return check_integer<std::uint32_t>(value, "u32");
    case ParamType::U64: return check_integer<std::uint64_t>(value, "u64");
    case ParamType::Number:
      if (!value.is_number()) return fail(invalid_type(value, "f64"));
      return accepted();
    case ParamType::TextList:
      if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
      for (const auto& item : value)
        if (!item.is_string()) return fail(invalid_type(item, "a string"));
      return accepted();
    case ParamType::TextMap:
      if (!value.is_object()) return fail(invalid_type(value, "a map"));
      for (const auto& [k, item] : value.items())
        if (!item.is_string()) return fail(invalid_type(item, "a string"));
      return accepted();
    case ParamType::AnyJson: return accepted();
    case ParamType::Record:
      if (!param.reader) return accepted();
      return param.reader(value, repeats);
    case ParamType::RecordList: {
      if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
      if (!param.reader) return accepted();
      return param.reader(value, repeats);
    }
    case ParamType::State:
    case ParamType::Window:
    case ParamType::App: return accepted();
  }
  return accepted();
}

namespace {

// The lenient reading of one value; a failure makes the value count as absent.
Result<std::any> check_lenient(const Param& param, const json& value) {
  if (param.type == ParamType::U32) {
    // The body takes the low 32 bits (json's own conversion).
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) return accepted();
    return fail(std::string("not a count"));
  }
  return check_value(param, value);
}

}  // namespace

json* JsonArgs::find(const std::string& key) {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Result<ArgValues> read_args(const CommandRow& row, json* args, ArgReading reading) {
  if (!args) return read_args_from(row, nullptr, reading);
  JsonArgs source(*args);
  return read_args_from(row, &source, reading);
}

namespace {

std::string state_missing(const CommandRow& row, const Param& param) {
  return "state not managed for field `" + param.type_name + "` on command `" + row.name + "`";
}

// read_args_from into the caller's arguments, which are not moved again on their way to the body.
// With `states`, each state the row names is found on the way for its body; the first that is not
// registered refuses the call once the arguments are read (their faults are answered first).
Status read_args_into(const CommandRow& row, ArgSource* args, ArgReading reading, ArgValues& out,
                      const StateRegistry* states = nullptr) {
  const bool lenient = reading == ArgReading::Lenient;
  out.resize(row.params.size());
  const Param* missing_state = nullptr;
  for (std::size_t i = 0; i < row.params.size(); ++i) {
    const Param& param = row.params[i];
    if (param.injected()) {
      if (states && param.type == ParamType::State && param.state_type) {
        out[i].state = states->find(*param.state_type);
        if (!out[i].state && !missing_state) missing_state = &param;
      }
      continue;
    }
    const std::string& key = lenient ? param.name : param.key();
    auto failed = [&](const std::string& cause) {
      return fail("invalid args `" + key + "` for command `" + row.name + "`: " + cause);
    };
    if (!args) {
      return failed("command " + row.name + " expected a value for key " + key +
                    " but the IPC call used a bytes payload");
    }
    if (param.type == ParamType::Text && !lenient) {
      // A string is what a text parameter takes, required or optional; read as it stands.
      if (auto text = args->find_text(key)) {
        out[i].text = *text;
        continue;
      }
    }
    json* value = args->find(key);
    Result<std::any> checked = accepted();
    if (value && !(param.optional && value->is_null())) {
      const RepeatedKeys* repeats = args->repeated_keys();
      if (lenient) {
        checked = check_lenient(param, *value);
      } else if (repeats && (param.type == ParamType::Record || param.type == ParamType::RecordList)) {
        // A record's reader sees the repeats inside its own value, as a file's reader would.
        checked = check_value(param, *value, repeated_keys_within(*repeats, json_pointer_child("", key)));
      } else {
        checked = check_value(param, *value);
      }
      if (!checked && lenient) value = nullptr;
    }
    if (!value || (param.optional && value->is_null())) {
      if (param.optional) continue;
      return failed("command " + row.name + " missing required key " + key);
    }
    if (!checked) return failed(checked.error());
    out[i].record = std::move(*checked);
    out[i].value.emplace(std::move(*value));
  }
  if (missing_state) return fail(state_missing(row, *missing_state));
  return {};
}

}  // namespace

Result<ArgValues> read_args_from(const CommandRow& row, ArgSource* args, ArgReading reading) {
  ArgValues out;
  QUOR_TRY(read_args_into(row, args, reading, out));
  return out;
}

namespace {

// A program's standard error usually ends with a line break; an error text that the page puts in a
// sentence ("Failed: <text>. Try ...") must not carry it.
void strip_final_line_breaks(Answer& answer) {
  if (!answer) {
    std::string& text = answer.error();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
}

Answer run_body(const CommandRow& row, ArgValues& args, const StateRegistry& states, WindowHandle* window,
                AppHandle* app, AnswerBuffer* answer_buffer) {
  try {
    CallContext context(args, states, window, app, answer_buffer);
    return row.body(context);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  } catch (...) {
    return fail("command " + row.name + " failed");
  }
}

}  // namespace

Answer run_row(const CommandRow& row, json* args, const StateRegistry& states, WindowHandle* window,
               AppHandle* app, AnswerBuffer* answer_buffer) {
  if (!args) return run_row_from(row, nullptr, states, window, app, answer_buffer);
  JsonArgs source(*args);
  return run_row_from(row, &source, states, window, app, answer_buffer);
}

Answer run_row_from(const CommandRow& row, ArgSource* args, const StateRegistry& states, WindowHandle* window,
                    AppHandle* app, AnswerBuffer* answer_buffer) {
  ArgValues checked;
  Status read = read_args_into(row, args, ArgReading::Strict, checked, &states);
  // One answer on every way out, so it is made in the caller's place and never moved.
  Answer answer = read ? run_body(row, checked, states, window, app, answer_buffer)
                       : Answer(tl::unexpect, std::move(read.error()));
  if (read) strip_final_line_breaks(answer);
  return answer;
}

Answer run_row_lenient(const CommandRow& row, json* args, const StateRegistry& states) {
  ArgValues checked;
  std::optional<JsonArgs> source;
  if (args) source.emplace(*args);
  QUOR_TRY(read_args_into(row, source ? &*source : nullptr, ArgReading::Lenient, checked, &states));
  CallContext context(checked, states, nullptr, nullptr);
  return row.body(context);
}

std::vector<std::string> check_table(const std::vector<CommandRow>& rows, const StateRegistry& states) {
  std::vector<std::string> faults;
  std::set<std::string> names;
  for (const auto& row : rows) {
    if (!names.insert(row.name).second) faults.push_back("command `" + row.name + "` is registered twice");
    for (const auto& param : row.params) {
      if (param.type == ParamType::State && param.state_type && !states.has(*param.state_type))
        faults.push_back("command `" + row.name + "` needs state `" + param.type_name + "`, which is not registered");
    }
  }
  return faults;
}

Status require_sound_table(const std::vector<CommandRow>& rows, const StateRegistry& states) {
  auto faults = check_table(rows, states);
  if (faults.empty()) return {};
  std::string text = "Command table: ";
  for (std::size_t i = 0; i < faults.size(); ++i) text += (i ? "; " : "") + faults[i];
  return fail(std::move(text));
}

}  // namespace quor::core
