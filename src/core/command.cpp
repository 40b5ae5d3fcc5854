#include "core/command.hpp"

#include <cstdio>
#include <limits>

#include "core/text.hpp"

namespace quor::core {

namespace {

Param make(std::string name, ParamType type, bool optional) {
  Param p;
  p.name = std::move(name);
  p.type = type;
  p.optional = optional;
  return p;
}

// Rust's Debug form of a string, as serde prints it in causes.
std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
  return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

// Integer parameters: fractions are the wrong type, integers out of range a wrong value.
template <class T>
Status check_integer(const json& value, std::string_view expected) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail(invalid_value(value, expected));
    return {};
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return fail(invalid_value(value, expected));
      if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return fail(invalid_value(value, expected));
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return fail(invalid_value(value, expected));
    }
    return {};
  }
  return fail(invalid_type(value, expected));
}

}  // namespace

std::string Param::key() const { return lower_camel(name); }

Param text(std::string name) { return make(std::move(name), ParamType::Text, false); }
Param opt_text(std::string name) { return make(std::move(name), ParamType::Text, true); }
Param boolean(std::string name) { return make(std::move(name), ParamType::Bool, false); }
Param opt_boolean(std::string name) { return make(std::move(name), ParamType::Bool, true); }
Param i64(std::string name) { return make(std::move(name), ParamType::I64, false); }
Param opt_i64(std::string name) { return make(std::move(name), ParamType::I64, true); }
Param i32(std::string name) { return make(std::move(name), ParamType::I32, false); }
Param opt_i32(std::string name) { return make(std::move(name), ParamType::I32, true); }
Param u32(std::string name) { return make(std::move(name), ParamType::U32, false); }
Param opt_u32(std::string name) { return make(std::move(name), ParamType::U32, true); }
Param u64(std::string name) { return make(std::move(name), ParamType::U64, false); }
Param opt_u64(std::string name) { return make(std::move(name), ParamType::U64, true); }
Param number(std::string name) { return make(std::move(name), ParamType::Number, false); }
Param opt_number(std::string name) { return make(std::move(name), ParamType::Number, true); }
Param text_list(std::string name) { return make(std::move(name), ParamType::TextList, false); }
Param opt_text_list(std::string name) { return make(std::move(name), ParamType::TextList, true); }
Param text_map(std::string name) { return make(std::move(name), ParamType::TextMap, false); }
Param opt_text_map(std::string name) { return make(std::move(name), ParamType::TextMap, true); }
Param any_json(std::string name) { return make(std::move(name), ParamType::AnyJson, false); }

Param record(std::string name, std::string type_name, RecordReader reader) {
  Param p = make(std::move(name), ParamType::Record, false);
  p.type_name = std::move(type_name);
  p.reader = std::move(reader);
  return p;
}

Param record_list(std::string name, std::string type_name, RecordReader reader) {
  Param p = make(std::move(name), ParamType::RecordList, false);
  p.type_name = std::move(type_name);
  p.reader = std::move(reader);
  return p;
}

Param window_param() { return make("", ParamType::Window, false); }
Param app_param() { return make("", ParamType::App, false); }

std::string describe_unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float: {
      std::string text = value.dump();
      return "floating point `" + text + "`";
    }
    case json::value_t::string:
      return "string " + debug_quoted(value.get<std::string>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

Status check_value(const Param& param, const json& value) {
  switch (param.type) {
    case ParamType::Text:
      if (!value.is_string()) return fail(invalid_type(value, "a string"));
      return {};
    case ParamType::Bool:
      if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
      return {};
    case ParamType::I64:
      return check_integer<std::int64_t>(value, "i64");
    case ParamType::I32:
      return check_integer<std::int32_t>(value, "i32");
    case ParamType::U32:
      return check_integer<std::uint32_t>(value, "u32");
    case ParamType::U64:
      return check_integer<std::uint64_t>(value, "u64");
    case ParamType::Number:
      if (!value.is_number()) return fail(invalid_type(value, "f64"));
      return {};
    case ParamType::TextList:
      if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
      for (const auto& item : value)
        if (!item.is_string()) return fail(invalid_type(item, "a string"));
      return {};
    case ParamType::TextMap:
      if (!value.is_object()) return fail(invalid_type(value, "a map"));
      for (const auto& [k, item] : value.items())
        if (!item.is_string()) return fail(invalid_type(item, "a string"));
      return {};
    case ParamType::AnyJson:
      return {};
    case ParamType::Record:
      if (!param.reader) return {};
      return param.reader(value);
    case ParamType::RecordList:
      if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
      if (!param.reader) return {};
      for (const auto& item : value)
        if (auto ok = param.reader(item); !ok) return ok;
      return {};
    case ParamType::State:
    case ParamType::Window:
    case ParamType::App:
      return {};
  }
  return {};
}

const json& CallContext::raw(const std::string& name) const {
  static const json null_value;
  if (!args_.is_object()) return null_value;
  auto it = args_.find(lower_camel(name));
  if (it == args_.end()) return null_value;
  return *it;
}

}  // namespace quor::core
