#pragma once
// The one kit for reading JSON from outside into typed values: command arguments, stored records
// and model output all answer the same causes, in the form the stored files and the page already
// know ("invalid type: string \"50\", expected u32", "missing field `id`").
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace quor::core {

// JSON from outside (request lines, files, frames, model output) is refused past this nesting
// depth before anything walks it: deeper than every value the system writes or reads by design,
// shallow enough that no recursive copy, dump or reader can exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Whether a JSON text nests arrays and objects at most `limit` deep. A linear scan that skips
// strings, so it is safe on any input, valid JSON or not.
bool json_depth_within(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The cause given for a text nested too deep.
std::string too_deep_cause(std::size_t limit = kMaxJsonDepth);

// Parses JSON text from outside: too deep answers too_deep_cause(), bad syntax the parser's
// message without nlohmann's internal tag ("syntax error while parsing value - ...").
Result<json> parse_json(std::string_view text, std::size_t limit = kMaxJsonDepth);
Result<ordered_json> parse_ordered_json(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Keys that an object of a parsed text held more than once, by the object's JSON pointer ("" for
// the text's own value, "/task/actions/0" for one inside it), each repetition once more. A parsed
// value keeps only the last of repeated keys, so a reader that refuses them (a record of a file's
// form) learns of them from here.
using RepeatedKeys = std::map<std::string, std::vector<std::string>, std::less<>>;

// The JSON pointer of a member, or an item, of the value at `path`.
std::string json_pointer_child(std::string_view path, std::string_view key);
std::string json_pointer_child(std::string_view path, std::size_t index);

// The repeats inside the value at `path`, their pointers made relative to it.
RepeatedKeys repeated_keys_within(const RepeatedKeys& repeats, std::string_view path);
// The same without the object's own repeated keys: what a call carries of its arguments, whose own
// keys are read the last-wins way (flat arguments, read without a parse, have nothing to note).
RepeatedKeys repeated_keys_inside_members(const RepeatedKeys& repeats, std::string_view path);
// Drops the repeats inside the value at `path`: a member that a repeated key replaces takes its
// repeats with it, as the parsed value keeps only the last.
void forget_repeated_keys_within(RepeatedKeys& repeats, std::string_view path);

// A parser callback that notes in `out` every key an object of the text repeats. It keeps every
// value, so the parse reads the text as it would without it.
template <class J>
typename J::parser_callback_t note_repeated_keys(RepeatedKeys& out) {
  struct Frame {
    bool object;
    std::string path;
    std::set<std::string, std::less<>> keys;  // an object's keys so far
    std::string key;                          // its last, whose value comes next
    std::size_t index = 0;                    // an array's next item
  };
  auto stack = std::make_shared<std::vector<Frame>>();
  return [stack, &out](int, typename J::parse_event_t event, J& parsed) {
    using E = typename J::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start: {
        std::string path;
        if (!stack->empty()) {
          Frame& parent = stack->back();
          path = parent.object ? json_pointer_child(parent.path, parent.key)
                               : json_pointer_child(parent.path, parent.index++);
        }
        stack->push_back(Frame{event == E::object_start, std::move(path), {}, {}, 0});
        break;
      }
      case E::object_end:
      case E::array_end:
        if (!stack->empty()) stack->pop_back();
        break;
      case E::key:
        if (!stack->empty() && parsed.is_string()) {
          Frame& frame = stack->back();
          frame.key = parsed.template get_ref<const std::string&>();
          if (!frame.keys.insert(frame.key).second) {
            forget_repeated_keys_within(out, json_pointer_child(frame.path, frame.key));
            out[frame.path].push_back(frame.key);
          }
        }
        break;
      case E::value:
        if (!stack->empty() && !stack->back().object) ++stack->back().index;
        break;
    }
    return true;
  };
}

// nlohmann's exception text without its internal tag "[json.exception.parse_error.101] ".
std::string json_error_text(const std::exception& e);

// A JSON string's text in the escaped form causes show it: "say \"hi\"\n".
std::string debug_quoted(std::string_view text);

// The description of an unexpected value in causes: "string \"50\"", "integer `-5`",
// "floating point `50.5`", "boolean `true`", "null", "sequence", "map".
template <class J>
std::string describe_unexpected(const J& value) {
  using T = typename J::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (value.template get<bool>() ? "true" : "false") + "`";
    case T::number_integer:
    case T::number_unsigned: return "integer `" + value.dump() + "`";
    case T::number_float: return "floating point `" + value.dump() + "`";
    case T::string: return "string " + debug_quoted(value.template get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    default: return "bytes";
  }
}

template <class J>
std::string invalid_type(const J& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

template <class J>
std::string invalid_value(const J& value, std::string_view expected) {
  return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

inline std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
inline std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

template <class J>
Result<std::string> read_text(const J& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.template get<std::string>();
}

template <class J>
Result<std::optional<std::string>> read_optional_text(const J& value) {
  if (value.is_null()) return std::optional<std::string>{};
  return std::optional<std::string>(QUOR_TRY(read_text(value)));
}

template <class J>
Result<bool> read_bool(const J& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.template get<bool>();
}

// An integer of type T, named `expected` in causes ("u32"): fractions are the wrong type, integers
// out of T's range a wrong value.
template <class T, class J>
Result<T> read_integer(const J& value, std::string_view expected) {
  static_assert(std::is_integral_v<T>);
  auto out_of_range = [&] { return fail(invalid_value(value, expected)); };
  if (value.is_number_unsigned()) {
    auto v = value.template get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range();
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.template get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return out_of_range();
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return out_of_range();
    }
    return static_cast<T>(v);
  }
  return fail(invalid_type(value, expected));
}

template <class J>
Result<double> read_number(const J& value) {
  if (!value.is_number()) return fail(invalid_type(value, "f64"));
  return value.template get<double>();
}

// ---------------------------------------------------------------------------------------------
// Fields of model output and service answers. Their causes name the field at fault instead of
// showing its value: "invalid type: expected a string for `name`", "missing field `content`".

inline std::string expected_struct(std::string_view name) {
  return "invalid type: expected struct " + std::string(name);
}
inline std::string expected_for(std::string_view kind, std::string_view key) {
  return "invalid type: expected " + std::string(kind) + " for `" + std::string(key) + "`";
}

// Whether a member holding null counts as missing.
enum class NullIs { Missing, Value };

// The member `key` of an object, or nullptr when it is absent (or null, with NullIs::Missing).
template <class J>
const J* find_field(const J& object, std::string_view key, NullIs null = NullIs::Value) {
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  if (null == NullIs::Missing && it->is_null()) return nullptr;
  return &*it;
}

// A member that must be there: answers "missing field `key`" when it is not.
template <class J>
Result<const J*> require_field(const J& object, std::string_view key, NullIs null = NullIs::Value) {
  const J* v = find_field(object, key, null);
  if (!v) return fail(missing_field(key));
  return v;
}

template <class J>
Result<std::string> field_text(const J& object, std::string_view key, NullIs null = NullIs::Value) {
  const J* v = QUOR_TRY(require_field(object, key, null));
  if (!v->is_string()) return fail(expected_for("a string", key));
  return v->template get<std::string>();
}

template <class J>
Result<bool> field_bool(const J& object, std::string_view key, NullIs null = NullIs::Value) {
  const J* v = QUOR_TRY(require_field(object, key, null));
  if (!v->is_boolean()) return fail(expected_for("a boolean", key));
  return v->template get<bool>();
}

template <class J>
Result<std::vector<std::string>> field_text_list(const J& object, std::string_view key, NullIs null = NullIs::Value) {
  const J* v = QUOR_TRY(require_field(object, key, null));
  if (!v->is_array()) return fail(expected_for("a sequence", key));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) return fail("invalid type: expected a string in `" + std::string(key) + "`");
    out.push_back(item.template get<std::string>());
  }
  return out;
}

}  // namespace quor::core
