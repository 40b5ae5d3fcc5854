#pragma once
// A record's JSON form, said once next to the record: each field's key, the member it is read from
// (or the value made of the record) and whether an empty optional is written as null or left out.
// The record's to_json is `write_record`, and the command table's printer declares the same
// description to the page as a TypeScript interface (`type_script`), so the two cannot drift apart.
// As the background records say it:
//
//   QUOR_RECORD_FORM(ActionResult, core::field("action", &R::action), core::field("output", &R::output), ...)
//
// declared in the record's own namespace, where argument-dependent lookup finds it. Fields are
// written in the order listed, so a record whose key order is fixed lists them in that order, and
// one written as sorted JSON lists them sorted.
#include <charconv>
#include <concepts>
#include <cstdlib>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace quor::core {

// The tag record_form is looked up by: its record type is an associated type, so a record's
// namespace is searched.
template <class R>
struct FormOf {};

// What an empty optional field becomes.
enum class WhenEmpty { Null, Omitted };

template <class Get>
struct Field {
  std::string_view key;
  Get get;  // a member pointer, or a function of the record answering the value written
  WhenEmpty when_empty;
};

template <class R, class... F>
struct Form {
  std::string_view name;
  std::tuple<F...> fields;
};

// One alternative of a tagged record: its tag value; its fields are its own record_form's.
template <class A>
struct Tag {
  std::string_view value;
};

// A record holding one of several alternatives, written as the tag key with the alternative's tag
// value first, then the alternative's fields.
template <class R, class V, class... A>
struct TaggedForm {
  std::string_view name;
  std::string_view tag_key;
  V R::*variant;
  std::tuple<Tag<A>...> tags;  // in the variant's order
};

// The builders descriptions are written with.
template <class R, class M>
constexpr Field<M R::*> field(std::string_view key, M R::*member) {
  return {key, member, WhenEmpty::Null};
}
template <class R, class M>
constexpr Field<M R::*> omitted_when_empty(std::string_view key, M R::*member) {
  return {key, member, WhenEmpty::Omitted};
}
// A field whose value is made of the record (a name of an enum, a number written short).
template <class Get>
constexpr Field<Get> computed(std::string_view key, Get get) {
  return {key, get, WhenEmpty::Null};
}
template <class R, class... F>
constexpr Form<R, F...> form(std::string_view name, F... fields) {
  return {name, std::tuple<F...>(fields...)};
}
template <class A>
constexpr Tag<A> tag(std::string_view value) {
  return {value};
}
template <class R, class... A>
constexpr TaggedForm<R, std::variant<A...>, A...> tagged(std::string_view name, std::string_view tag_key,
                                                         std::variant<A...> R::*variant, Tag<A>... tags) {
  return {name, tag_key, variant, std::tuple<Tag<A>...>(tags...)};
}

// Declares the record_form of `Record` (a type named in the current namespace), printed to the
// page under that same name, so the type and its interface cannot be named apart. Within the
// fields, R is the record.
#define QUOR_RECORD_FORM(Record, ...) QUOR_DESCRIBED_WITH_(::quor::core::form, Record, __VA_ARGS__)

// The same for a tagged record: its tag key, its variant member and each alternative's tag.
#define QUOR_TAGGED_FORM(Record, tag_key, variant, ...) \
  QUOR_DESCRIBED_WITH_(::quor::core::tagged, Record, tag_key, variant, __VA_ARGS__)

// What both say: the overload, its R, and the description built under the record's name.
#define QUOR_DESCRIBED_WITH_(builder, Record, ...)           \
  constexpr auto record_form(::quor::core::FormOf<Record>) { \
    using R = Record;                                        \
    return builder<R>(#Record __VA_OPT__(, ) __VA_ARGS__);   \
  }

template <class T>
concept HasForm = requires { record_form(FormOf<T>{}); };

namespace detail {
template <class T>
struct IsOpt : std::false_type {};
template <class T>
struct IsOpt<std::optional<T>> : std::true_type {};
template <class T>
struct IsVec : std::false_type {};
template <class T, class A>
struct IsVec<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... A>
struct IsVariant<std::variant<A...>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {};
template <class T>
struct IsTagged : std::false_type {};
template <class R, class V, class... A>
struct IsTagged<TaggedForm<R, V, A...>> : std::true_type {};

template <class R, class Get>
decltype(auto) field_value(const Get& get, const R& record) {
  return std::invoke(get, record);
}
}  // namespace detail

template <HasForm R>
ordered_json write_record(const R& record);

// The float's shortest decimal form read back as a double, so the JSON writer (which prints
// doubles shortest-round-trip) writes 0.3 rather than 0.30000001192092896.
inline double short_double(float value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, value);
  if (ec != std::errc()) return static_cast<double>(value);
  *end = '\0';
  return std::strtod(buf, nullptr);
}

// One value as its record form writes it.
template <class T>
ordered_json form_value(const T& value) {
  if constexpr (HasForm<T>) {
    return write_record(value);
  } else if constexpr (detail::IsOpt<T>::value) {
    if (!value) return nullptr;
    return form_value(*value);
  } else if constexpr (detail::IsVec<T>::value) {
    ordered_json out = ordered_json::array();
    for (const auto& item : value) out.push_back(form_value(item));
    return out;
  } else if constexpr (std::is_same_v<T, float>) {
    return short_double(value);
  } else {
    return ordered_json(value);
  }
}

namespace detail {
template <class R, class... F>
void write_fields(const Form<R, F...>& form, const R& record, ordered_json& out) {
  std::apply(
      [&](const auto&... field) {
        [[maybe_unused]] auto one = [&](const auto& f) {
          const auto& value = field_value(f.get, record);
          using V = std::remove_cvref_t<decltype(value)>;
          if constexpr (IsOpt<V>::value) {
            if (!value && f.when_empty == WhenEmpty::Omitted) return;
          }
          out[std::string(f.key)] = form_value(value);
        };
        (one(field), ...);
      },
      form.fields);
}
}  // namespace detail

// The record's JSON form, keys in the order its description lists them.
template <HasForm R>
ordered_json write_record(const R& record) {
  constexpr auto form = record_form(FormOf<R>{});
  ordered_json out = ordered_json::object();
  if constexpr (detail::IsTagged<std::remove_cvref_t<decltype(form)>>::value) {
    const auto& variant = record.*form.variant;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        if (variant.index() != N) return;
        out[std::string(form.tag_key)] = std::string(std::get<N>(form.tags).value);
        const auto& alternative = std::get<N>(variant);
        detail::write_fields(record_form(FormOf<std::remove_cvref_t<decltype(alternative)>>{}), alternative, out);
      };
      (one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(form.tags)>>{});
  } else {
    detail::write_fields(form, record, out);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The page's declaration of the same forms.

// The interfaces (and tagged unions) a declaration names, by record name, each as its TypeScript
// text; filled while types are declared.
using TypeScriptNames = std::map<std::string, std::string>;

template <class T>
std::string type_script(TypeScriptNames& named);

namespace detail {
inline std::string list_of(const std::string& item) {
  return item.find(' ') == std::string::npos ? item + "[]" : "(" + item + ")[]";
}

template <class R, class... F>
std::string members_script(const Form<R, F...>& form, TypeScriptNames& named) {
  std::string out;
  std::apply(
      [&](const auto&... field) {
        [[maybe_unused]] auto one = [&](const auto& f) {
          using V = std::remove_cvref_t<decltype(field_value(f.get, std::declval<const R&>()))>;
          if (!out.empty()) out += "; ";
          if constexpr (IsOpt<V>::value) {
            using Inner = typename V::value_type;
            out += f.when_empty == WhenEmpty::Omitted ? std::string(f.key) + "?: " + type_script<Inner>(named)
                                                      : std::string(f.key) + ": " + type_script<V>(named);
          } else {
            out += std::string(f.key) + ": " + type_script<V>(named);
          }
        };
        (one(field), ...);
      },
      form.fields);
  return out;
}

template <class R>
std::string record_script(TypeScriptNames& named) {
  constexpr auto form = record_form(FormOf<R>{});
  const std::string name(form.name);
  if (named.contains(name)) return name;
  named[name];  // claimed first: a record that holds itself names itself
  std::string text;
  if constexpr (IsTagged<std::remove_cvref_t<decltype(form)>>::value) {
    text = "export type " + name + " =";
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        using A = std::variant_alternative_t<N, std::remove_cvref_t<decltype(std::declval<const R&>().*form.variant)>>;
        const std::string members = members_script(record_form(FormOf<A>{}), named);
        text += "\n  | { " + std::string(form.tag_key) + ": \"" + std::string(std::get<N>(form.tags).value) + "\"" +
                (members.empty() ? "" : "; " + members) + " }";
      };
      (one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(form.tags)>>{});
    text += ";\n";
  } else {
    const std::string members = members_script(form, named);
    text = "export interface " + name + " {" + (members.empty() ? "" : " " + members + ";") + " }\n";
  }
  named[name] = std::move(text);
  return name;
}
}  // namespace detail

// The TypeScript type of a value of type T as its JSON form writes it; the records it reaches are
// added to `named`. Free JSON is `unknown`.
template <class T>
std::string type_script(TypeScriptNames& named) {
  if constexpr (HasForm<T>) {
    return detail::record_script<T>(named);
  } else if constexpr (detail::IsOpt<T>::value) {
    const std::string inner = type_script<typename T::value_type>(named);
    return inner == "unknown" ? inner : inner + " | null";
  } else if constexpr (detail::IsVec<T>::value) {
    return detail::list_of(type_script<typename T::value_type>(named));
  } else if constexpr (detail::IsVariant<T>::value) {
    // One of several answers (a record, or a note that there is none).
    return [&]<class... A>(std::type_identity<std::variant<A...>>) {
      std::string out;
      ((out += (out.empty() ? "" : " | ") + type_script<A>(named)), ...);
      return out;
    }(std::type_identity<T>{});
  } else if constexpr (detail::IsPair<T>::value) {
    return "[" + type_script<typename T::first_type>(named) + ", " + type_script<typename T::second_type>(named) + "]";
  } else if constexpr (detail::IsTextMap<T>::value) {
    return "Record<string, " + type_script<typename T::mapped_type>(named) + ">";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, json> || std::is_same_v<T, ordered_json>) {
    return "unknown";
  } else {
    static_assert(HasForm<T>, "a value with no JSON form: give its record a record_form");
    return "never";
  }
}

}  // namespace quor::core
