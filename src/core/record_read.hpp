#pragma once
// Reading a record from outside by the same description that writes it (QUOR_RECORD_FORM), so a
// key is said once for reading, writing and the page. The reading is strict in the way stored
// files and the page expect: unknown keys are ignored at every level; a key the text gave twice, a
// missing field (one that is not optional) or a value of the wrong type fails the whole read with
// the JSON reader's cause ("missing field `id`", "duplicate field `minutes`", "invalid value:
// integer `300`, expected u8", "unknown variant `weekly`, expected one of `interval`, ...").
// Members are read in the order the object holds them, so the first bad one answers; the missing
// fields are named after them, in the description's order.
//
// A tagged record (QUOR_TAGGED_FORM) is read by its tag first, then the alternative's fields from
// the same object.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/record_form.hpp"

namespace quor::core {

// Parses a text in document order, noting in `repeats` every key an object holds twice: too deep
// answers too_deep_cause(), bad syntax the parser's message.
Result<ordered_json> parse_noting_repeats(std::string_view text, RepeatedKeys& repeats);

namespace detail {

// Where a value is read: its JSON pointer in the text it came from, and the keys that text
// repeated (none known when null).
struct ReadAt {
  std::string path;
  const RepeatedKeys* repeats = nullptr;

  ReadAt child(std::string_view key) const { return {json_pointer_child(path, key), repeats}; }
  ReadAt child(std::size_t index) const { return {json_pointer_child(path, index), repeats}; }
  // The keys the object at this place repeated.
  const std::vector<std::string>* repeated() const {
    if (!repeats) return nullptr;
    auto it = repeats->find(path);
    return it == repeats->end() ? nullptr : &it->second;
  }
};

// The name of an integer type in causes: "u8", "i64".
template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  if constexpr (sizeof(T) == 1) return s ? "i8" : "u8";
  else if constexpr (sizeof(T) == 2) return s ? "i16" : "u16";
  else if constexpr (sizeof(T) == 4) return s ? "i32" : "u32";
  else return s ? "i64" : "u64";
}

template <class T, class J>
Result<T> read_value(const J& value, const ReadAt& at);

template <class R, class J>
Result<R> read_described(const J& value, const ReadAt& at);

template <class R, class... F>
bool has_key(const Form<R, F...>& form, std::string_view key) {
  return std::apply([&](const auto&... field) { return ((field.key == key) || ...); }, form.fields);
}

// The fields of `form` from the members of `object`, into `out`.
template <class R, class... F, class J>
Status read_fields(const Form<R, F...>& form, const J& object, const ReadAt& at, R& out) {
  if (const auto* repeated = at.repeated()) {
    for (const auto& key : *repeated)
      if (has_key(form, key)) return fail(duplicate_field(key));
  }
  std::array<bool, sizeof...(F)> seen{};
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    Status ok;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        const auto& field = std::get<N>(form.fields);
        if (field.key != key) return false;
        static_assert(std::is_member_object_pointer_v<std::remove_cvref_t<decltype(field.get)>>,
                      "a field made of the record (core::computed) cannot be read back");
        using V = std::remove_cvref_t<decltype(out.*field.get)>;
        seen[N] = true;
        if (auto read = read_value<V>(it.value(), at.child(key))) out.*field.get = std::move(*read);
        else ok = fail(std::move(read.error()));
        return true;
      };
      (one(std::integral_constant<std::size_t, I>{}) || ...);
    }(std::index_sequence_for<F...>{});
    QUOR_TRY(std::move(ok));
  }
  std::string_view missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
      const auto& field = std::get<N>(form.fields);
      using V = std::remove_cvref_t<decltype(out.*field.get)>;
      if (IsOpt<V>::value || seen[N]) return false;
      missing = field.key;
      return true;
    };
    (one(std::integral_constant<std::size_t, I>{}) || ...);
  }(std::index_sequence_for<F...>{});
  if (!missing.empty()) return fail(missing_field(missing));
  return {};
}

template <class R, class J>
Result<R> read_described(const J& value, const ReadAt& at) {
  constexpr auto form = record_form(FormOf<R>{});
  R out{};
  if constexpr (IsTagged<std::remove_cvref_t<decltype(form)>>::value) {
    if (!value.is_object()) return fail(invalid_type(value, "internally tagged enum " + std::string(form.name)));
    if (const auto* repeated = at.repeated()) {
      for (const auto& key : *repeated)
        if (key == form.tag_key) return fail(duplicate_field(key));
    }
    auto it = value.find(form.tag_key);
    if (it == value.end()) return fail(missing_field(form.tag_key));
    if (!it->is_string()) return fail(invalid_type(*it, "variant identifier"));
    const std::string& tag = it->template get_ref<const std::string&>();
    auto& variant = out.*form.variant;
    Status ok = fail("");
    bool known = false;
    std::string expected = "one of ";
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        const std::string_view name = std::get<N>(form.tags).value;
        expected += (N ? ", `" : "`") + std::string(name) + "`";
        if (known || name != tag) return;
        known = true;
        using A = std::variant_alternative_t<N, std::remove_cvref_t<decltype(variant)>>;
        A alternative{};
        ok = read_fields(record_form(FormOf<A>{}), value, at, alternative);
        variant = std::move(alternative);
      };
      (one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(form.tags)>>{});
    if (!known) return fail("unknown variant `" + tag + "`, expected " + expected);
    QUOR_TRY(std::move(ok));
  } else {
    if (!value.is_object()) return fail(invalid_type(value, "struct " + std::string(form.name)));
    QUOR_TRY(read_fields(form, value, at, out));
  }
  return out;
}

// One value of type T as its record form writes it.
template <class T, class J>
Result<T> read_value(const J& value, const ReadAt& at) {
  if constexpr (HasForm<T>) {
    return read_described<T>(value, at);
  } else if constexpr (IsOpt<T>::value) {
    if (value.is_null()) return T{};
    return T(QUOR_TRY(read_value<typename T::value_type>(value, at)));
  } else if constexpr (IsVec<T>::value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    T out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
      out.push_back(QUOR_TRY(read_value<typename T::value_type>(value[i], at.child(i))));
    return out;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_text(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value);
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer<T>(value, integer_name<T>());
  } else if constexpr (std::is_same_v<T, double>) {
    return read_number(value);
  } else if constexpr (std::is_same_v<T, json> || std::is_same_v<T, ordered_json>) {
    return T(value);  // any JSON value, kept as it came
  } else {
    static_assert(HasForm<T>, "a value with no JSON form to read: give its record a record_form");
    return fail("");
  }
}

}  // namespace detail

// A record (or a list of them, or any value a record form holds) read from a parsed value; with
// `repeats`, the keys its text repeated (core::note_repeated_keys), by pointer from the value, are
// refused as duplicate fields.
template <class T, class J>
Result<T> read_record(const J& value, const RepeatedKeys* repeats = nullptr) {
  return detail::read_value<T>(value, detail::ReadAt{"", repeats});
}

// The same from a text: any failure (syntax, too deep, a key given twice, one bad record) fails
// the whole read.
template <class T>
Result<T> read_record_text(std::string_view text) {
  RepeatedKeys repeats;
  const ordered_json parsed = QUOR_TRY(parse_noting_repeats(text, repeats));
  return read_record<T>(parsed, &repeats);
}

}  // namespace quor::core
