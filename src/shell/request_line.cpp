#include "shell/request_line.hpp"

#include <simdjson.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/json_member.hpp"
#include "core/base64.hpp"
#include "core/json_read.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

namespace quor::shell {

namespace {

namespace dom = simdjson::dom;

RequestError refused(std::string id_text, std::string message) { return {std::move(id_text), std::move(message)}; }

const char kNotAnObject[] = "invalid request: expected one JSON object per line";
const char kNoCommand[] = "invalid request: missing \"cmd\"";
const char kBadStringText[] = "invalid request: invalid UTF-8 / unpaired surrogate in a string";

// Thrown inside the fast reading when a value is one the library could read differently; the
// line then goes the library's way.
struct NotPlain {};

// Where the conversion below stands in the arguments, so that a repeated key it meets is noted
// under its object's pointer (core::RepeatedKeys), made only then.
class RepeatNote {
 public:
  explicit RepeatNote(core::RepeatedKeys& out) : out_(out) {}
  void enter(std::string_view key) { steps_.push_back({key, 0}); }
  void enter(std::size_t index) { steps_.push_back({{}, index + 1}); }
  void leave() { steps_.pop_back(); }
  // `key` comes again in the object being read: what was noted inside its earlier value goes with
  // that value. The arguments' own keys are not noted (core::repeated_keys_inside_members).
  void repeating(std::string_view key) {
    const std::string path = current_path();
    core::forget_repeated_keys_within(out_, core::json_pointer_child(path, key));
    if (!steps_.empty()) out_[path].push_back(std::string(key));
  }

 private:
  struct Step {
    std::string_view key;
    std::size_t index;  // an item's index plus one; 0 for a member
  };
  std::string current_path() const {
    std::string path;
    for (const auto& step : steps_)
      path = step.index ? core::json_pointer_child(path, step.index - 1) : core::json_pointer_child(path, step.key);
    return path;
  }

  core::RepeatedKeys& out_;
  std::vector<Step> steps_;
};

// A parsed value as the JSON library holds it: non-negative integers unsigned, negative ones
// signed, so command argument checks see the same types either way. The keys an object repeats
// go to `note` when there is one.
json to_library(dom::element value, RepeatNote* note = nullptr) {
  switch (value.type()) {
    case dom::element_type::OBJECT: {
      json out = json::object();
      auto& members = out.get_ref<json::object_t&>();
      for (auto field : dom::object(value)) {
        if (note) {
          if (members.find(field.key) != members.end()) note->repeating(field.key);
          note->enter(field.key);
        }
        json member = to_library(field.value, note);
        if (note) note->leave();
        // The last of repeated keys wins, as in the library's own parse.
        if (auto [at, added] = members.try_emplace(std::string(field.key), std::move(member)); !added)
          at->second = std::move(member);
      }
      return out;
    }
    case dom::element_type::ARRAY: {
      json out = json::array();
      std::size_t index = 0;
      for (auto item : dom::array(value)) {
        if (note) note->enter(index++);
        out.push_back(to_library(item, note));
        if (note) note->leave();
      }
      return out;
    }
    case dom::element_type::STRING:
      return json(std::string(std::string_view(value)));
    case dom::element_type::INT64: {
      const std::int64_t n = int64_t(value);
      if (n >= 0) return json(static_cast<std::uint64_t>(n));
      return json(n);
    }
    case dom::element_type::UINT64:
      return json(std::uint64_t(value));
    case dom::element_type::DOUBLE: {
      const double d = double(value);
      // "-0" is an integer to the library, and values it cannot hold are errors there.
      if (!std::isfinite(d) || (d == 0 && std::signbit(d))) throw NotPlain{};
      return json(d);
    }
    case dom::element_type::BOOL:
      return json(bool(value));
    case dom::element_type::NULL_VALUE:
      return json(nullptr);
  }
  throw NotPlain{};
}

// The id as the answer line writes it; ids that are not plain scalars go the library's way.
std::string id_text_of(dom::element id) {
  switch (id.type()) {
    case dom::element_type::INT64: {
      char buf[24];
      auto end = std::to_chars(buf, buf + sizeof buf, int64_t(id)).ptr;
      return std::string(buf, end);
    }
    case dom::element_type::UINT64: {
      char buf[24];
      auto end = std::to_chars(buf, buf + sizeof buf, uint64_t(id)).ptr;
      return std::string(buf, end);
    }
    case dom::element_type::STRING: {
      std::string out;
      core::append_json_string(out, std::string_view(id));
      return out;
    }
    case dom::element_type::BOOL:
      return bool(id) ? "true" : "false";
    case dom::element_type::NULL_VALUE:
      return "null";
    default:
      throw NotPlain{};
  }
}

// Escapes \uD800-\uDFFF are where the two parsers have differed on lone halves of a pair.
bool has_surrogate_escape(std::string_view line) {
  for (std::size_t i = line.find('\\'); i != std::string_view::npos && i + 2 < line.size();
       i = line.find('\\', i + 2)) {
    if (line[i + 1] == 'u' && (line[i + 2] == 'd' || line[i + 2] == 'D')) return true;
  }
  return false;
}

// The fast parser holds "-0" as the integer 0 with no sign left to see, where the library holds it
// signed: a line that may hold one goes the library's way. Text in strings ("a-0") only costs a
// slower reading.
bool has_negative_zero(std::string_view line) {
  for (std::size_t i = line.find("-0"); i != std::string_view::npos; i = line.find("-0", i + 2)) {
    const char next = i + 2 < line.size() ? line[i + 2] : '\0';
    if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') return true;
  }
  return false;
}

// The id of a refused line as the answer writes it, from its member's text; null when there is
// none or it does not read.
std::string id_text_of_member(std::optional<std::string_view> id) {
  // A line refused for its depth may hold an id that is itself too deep to read.
  if (!id || !core::json_depth_within(*id)) return "null";
  json value = json::parse(*id, nullptr, false);
  if (value.is_discarded()) return "null";
  std::string out;
  core::append_json(out, value);
  return out;
}

// A line the library refuses may still be one object whose id reads well, with the fault
// elsewhere (a lone surrogate in an argument): its refusal then goes to that id, so the caller
// is not left waiting for an answer.
std::string readable_id_text(std::string_view line) { return id_text_of_member(core::top_level_member_text(line, "id")); }

// What is wrong with a line the library does not take (within the depth bound): text in a string
// that is not UTF-8 or holds half of a surrogate pair is named as such; every other fault is the
// line's form.
const char* unreadable_line_refusal(std::string_view line) {
  try {
    [[maybe_unused]] const json parsed = json::parse(line);
  } catch (const json::parse_error& e) {
    const std::string_view what = e.what();
    if (what.find("invalid string: surrogate") != std::string_view::npos ||
        what.find("invalid string: ill-formed UTF-8") != std::string_view::npos)
      return kBadStringText;
  } catch (const std::exception&) {
  }
  return kNotAnObject;
}

static_assert(std::endian::native == std::endian::little, "the first byte in memory is the word's lowest");

// A value of a plain line as the library holds it: non-negative integers unsigned and negative
// ones signed.
json library_value(ArgsText::Member::Kind kind, std::string_view text) {
  using Kind = ArgsText::Member::Kind;
  switch (kind) {
    case Kind::String: return json(std::string(text));
    case Kind::Unsigned: {
      std::uint64_t n = 0;
      std::from_chars(text.data(), text.data() + text.size(), n);
      return json(n);
    }
    case Kind::Signed: {
      std::int64_t n = 0;
      std::from_chars(text.data(), text.data() + text.size(), n);
      return json(n);
    }
    case Kind::Literal: break;
  }
  if (text == "true") return json(true);
  if (text == "false") return json(false);
  return json(nullptr);
}

// The usual request line read in one pass: one object of "id", "cmd" and "args", each at most
// once, holding only strings of printable ASCII without escapes, integers of up to 18 digits,
// true, false and null, and for "args" one object of such values. Every JSON reader takes such a
// line alike, so it is read without building a document or converting one. It never refuses: a
// line of any other form (false) goes the general way, which gives the library's answer.
class PlainLine {
 public:
  explicit PlainLine(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

  // Fills `out`, whose strings keep their room from the line before; the arguments are checked
  // and left as their text. False leaves `out` to be filled the general way.
  bool read(const RequestSlots& out) {
    if (read_compact(out)) return true;
    if (!take('{')) return false;
    bool id = false, cmd = false, args = false;
    if (!take('}')) {
      do {
        std::string_view key;
        if (!string(key) || !take(':')) return false;
        if (key == "id" && !id) {
          id = true;
          Scalar value;
          if (!scalar(value)) return false;
          if (value.kind == Kind::String) {
            out.id_text.assign(1, '"').append(value.text).push_back('"');
          } else {
            out.id_text.assign(value.text);
          }
        } else if (key == "cmd" && !cmd) {
          cmd = true;
          std::string_view name;
          if (!string(name)) return false;
          out.name.assign(name);
        } else if (key == "args" && !args) {
          args = true;
          skip_space();
          const char* start = p_;
          if (!flat_object(nullptr)) return false;
          set_args_text(out.payload, std::string_view(start, static_cast<std::size_t>(p_ - start)));
        } else {
          return false;  // a repeated key, a raw payload or one to be checked and ignored
        }
      } while (take(','));
      if (!take('}')) return false;
    }
    skip_space();
    if (p_ != end_ || !cmd) return false;
    if (!id) out.id_text.assign("null");
    if (!args) set_args_text(out.payload, "{}");
    return true;
  }

  // The line nearly every client writes, {"id":…,"cmd":"…","args":{…}} with no space and
  // the keys in that order, read with fixed comparisons in place of the key-by-key reading below.
  // It takes only lines that reading takes alike, to the same request; false leaves the line to it,
  // from its first byte.
  bool read_compact(const RequestSlots& out) {
    // All through local pointers: the strings written at the end may alias the members.
    const char* p = p_;
    const char* const end = end_;
    if (!starts_with(p, end, "{\"id\":")) return false;
    // Nearly every id is an integer: read at once, without the dispatch over every kind of value.
    Scalar id;
    if (const char* after = p < end ? integer_end(p, end) : nullptr) {
      id.kind = Kind::Unsigned;  // only a string id is written differently
      id.text = std::string_view(p, static_cast<std::size_t>(after - p));
      p = after;
    } else if (!scalar_at(p, end, id)) {
      return false;
    }
    if (!starts_with(p, end, ",\"cmd\":\"")) return false;
    const char* const name_start = p;
    const char* const name_end = plain_string_end(p, end);
    if (!name_end) return false;
    p = name_end + 1;
    if (!starts_with(p, end, ",\"args\":")) return false;
    const char* const args_start = p;
    // The members go straight into the payload's room; a line given up here leaves the payload
    // to the other reading, which sets it anew.
    ArgsText& kept = args_text_in(out.payload);
    kept.members.clear();
    kept.indexed = false;
    if (end - p >= 2 && p[0] == '{' && p[1] == '}') {
      p += 2;
    } else if (const char* after = compact_members(p, end, [&](std::string_view key, const Scalar& value) {
                 kept.members.push_back({offset(args_start, key.data()), static_cast<std::uint32_t>(key.size()),
                                         offset(args_start, value.text.data()),
                                         static_cast<std::uint32_t>(value.text.size()), value.kind});
               })) {
      p = after;
    } else {
      return false;  // arguments with spaces, or not flat: the key-by-key reading decides
    }
    if (end - p != 1 || *p != '}') return false;
    if (id.kind == Kind::String) {
      out.id_text.assign(1, '"').append(id.text).push_back('"');
    } else {
      put(out.id_text, id.text);
    }
    put(out.name, std::string_view(name_start, static_cast<std::size_t>(name_end - name_start)));
    put(kept.text, std::string_view(args_start, static_cast<std::size_t>(p - args_start)));
    // Places are kept in 32 bits: the members of a longer text are found by walking it.
    kept.indexed = kept.text.size() <= UINT32_MAX;
    p_ = end;
    return true;
  }

  // The arguments' object of a line this reading took, as a tree.
  bool read_args(json& out) { return flat_object(&out); }

  // In such an object: the value under `wanted` as the library holds it, the last of repeated
  // keys as in its own parse; false when there is none.
  bool find_member(std::string_view wanted, json& out) {
    Scalar last;
    if (!last_member(wanted, last)) return false;
    out = to_library(last);
    return true;
  }

  // The same when that value is a string: its text, which in such an object holds only plain
  // bytes, so it is the string's value as it stands.
  std::optional<std::string_view> find_text(std::string_view wanted) {
    Scalar last;
    if (!last_member(wanted, last) || last.kind != Kind::String) return std::nullopt;
    return last.text;
  }

 private:
  using Kind = ArgsText::Member::Kind;
  struct Scalar {
    Kind kind = Kind::Literal;
    std::string_view text;  // a string's bytes between its quotes, else the value's own text
  };

  // The last value under `wanted` in the object; false when there is none.
  bool last_member(std::string_view wanted, Scalar& last) {
    bool found = false;
    const auto remember = [&](std::string_view key, const Scalar& value) {
      if (key == wanted) {
        found = true;
        last = value;
      }
    };
    if (compact_members(p_, end_, remember)) return found;
    found = false;
    if (!take('{') || take('}')) return false;
    do {
      std::string_view key;
      Scalar value;
      if (!string(key) || !take(':') || !scalar(value)) return false;
      if (key == wanted) {
        found = true;
        last = value;
      }
    } while (take(','));
    return found;
  }

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // Most lines hold no space at all: one comparison tells a byte that cannot be one.
  void skip_space() {
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' && is_space(*p_)) ++p_;
  }
  bool take(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // A string of plain bytes (see plain_string_end), after any space.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const char* const start = p_;
    const char* const close = plain_string_end(start, end_);
    if (!close) return false;
    out = std::string_view(start, static_cast<std::size_t>(close - start));
    p_ = close + 1;
    return true;
  }

  // The closing quote of a string of plain bytes that begins at `p`, eight bytes at a time, each
  // word's first byte that needs a closer look found at once: only a closing quote may stand
  // there. Null when another such byte comes first, or the text ends.
  static const char* plain_string_end(const char* p, const char* end) {
    while (end - p >= 8) {
      if (const std::uint64_t marks = core::json_look_marks(core::word_at(p)); marks != 0) {
        p += std::countr_zero(marks) / 8;
        return *p == '"' ? p : nullptr;
      }
      p += 8;
    }
    for (; p < end; ++p)
      if (core::byte_needs_json_look(static_cast<unsigned char>(*p))) return *p == '"' ? p : nullptr;
    return nullptr;
  }

  // Whether the text at `p` goes on with exactly `word`; steps over it when it does.
  template <std::size_t N>
  static bool starts_with(const char*& p, const char* end, const char (&word)[N]) {
    constexpr std::size_t size = N - 1;
    if (static_cast<std::size_t>(end - p) < size || std::memcmp(p, word, size) != 0) return false;
    p += size;
    return true;
  }

  // One value at `p`, which moves past it; whatever follows it is checked by the caller, which
  // expects ',', '}' or the end: "1.5", "1e2", "01" and "nullx" fail there. Static, over local
  // pointers, for the same reason as plain_string_end.
  static bool scalar_at(const char*& p, const char* end, Scalar& out) {
    const char* const start = p;
    if (start == end) return false;
    const auto literal = [&](std::string_view word) {
      if (static_cast<std::size_t>(end - start) < word.size() || std::string_view(start, word.size()) != word)
        return false;
      out.kind = Kind::Literal;
      out.text = std::string_view(start, word.size());  // in the text, where a member's place is read
      p = start + word.size();
      return true;
    };
    switch (*start) {
      case '"': {
        const char* const close = plain_string_end(start + 1, end);
        if (!close) return false;
        out.kind = Kind::String;
        out.text = std::string_view(start + 1, static_cast<std::size_t>(close - start - 1));
        p = close + 1;
        return true;
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: break;
    }
    const char* const after = integer_end(start, end);
    if (!after) return false;
    out.kind = *start == '-' ? Kind::Signed : Kind::Unsigned;
    out.text = std::string_view(start, static_cast<std::size_t>(after - start));
    p = after;
    return true;
  }

  // The first byte from `p` that is not a digit (or `end`), eight bytes at a time: each byte less
  // '0' is above 9 (or wrapped past 0x7f) only when it is not a digit. A borrow or a carry between
  // bytes only goes up from one that is not a digit, so the lowest mark is always the first.
  static const char* digits_end(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    while (end - p >= 8) {
      const std::uint64_t less_zero = core::word_at(p) - ones * '0';
      if (const std::uint64_t marks = ((less_zero + ones * 0x76) | less_zero) & high_bits; marks != 0)
        return p + std::countr_zero(marks) / 8;
      p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p - '0') < 10) ++p;
    return p;
  }

  // The end of the integer at `p` (not empty), when every JSON reader reads it alike: at most 18
  // digits always fit; "-0" is an integer the library holds signed, and leading zeros are
  // refused. Null otherwise.
  static const char* integer_end(const char* p, const char* end) {
    const bool negative = *p == '-';
    const char* const digits = negative ? p + 1 : p;
    const char* const q = digits_end(digits, end);
    const auto count = q - digits;
    if (count == 0 || count > 18 || (*digits == '0' && (count > 1 || negative))) return nullptr;
    return q;
  }

  bool scalar(Scalar& out) {
    skip_space();
    const char* p = p_;
    if (!scalar_at(p, end_, out)) return false;
    p_ = p;
    return true;
  }

  // A flat object written without spaces, {"k":v,…}, walked in one tight pass: `each(key, value)`
  // for every member in order. Its end, or null when the text at `p` is not of that form (the
  // general walk then decides).
  template <class Each>
  static const char* compact_members(const char* p, const char* end, Each&& each) {
    if (end - p < 2 || *p != '{') return nullptr;
    ++p;
    if (*p == '}') return p + 1;
    for (;;) {
      if (p == end || *p != '"') return nullptr;
      const char* const key_end = plain_string_end(p + 1, end);
      if (!key_end || end - key_end < 2 || key_end[1] != ':') return nullptr;
      const std::string_view key(p + 1, static_cast<std::size_t>(key_end - p - 1));
      p = key_end + 2;
      Scalar value;
      if (!scalar_at(p, end, value)) return nullptr;
      each(key, value);
      if (p == end) return nullptr;
      if (*p == '}') return p + 1;
      if (*p != ',') return nullptr;
      ++p;
    }
  }

  static json to_library(const Scalar& value) { return library_value(value.kind, value.text); }

  // Fills `out`, an empty object, or only checks the object when there is none; the last of
  // repeated keys wins, as in the library's own parse.
  bool flat_object(json* out) {
    if (!take('{')) return false;
    if (take('}')) return true;
    do {
      std::string_view key;
      Scalar value;
      if (!string(key) || !take(':') || !scalar(value)) return false;
      if (out) (*out)[std::string(key)] = to_library(value);
    } while (take(','));
    return take('}');
  }

  // The text in place of what `to` held, in its room (the text is never `to`'s own). Most pieces
  // of a line (its id, its name, short arguments) are a few words long: they are copied as two
  // overlapping words, each inside the piece, instead of through a library call, and a string
  // whose size the piece does not pass only has its length set first.
  static void put(std::string& to, std::string_view text) {
    const std::size_t n = text.size();
    if (n > 32 || n < 4) {
      to.clear();
      to.append(text);
      return;
    }
    to.resize(n);
    char* const out = to.data();
    const char* const in = text.data();
    const auto two_words = [&]<std::size_t W>() {
      char first[W], last[W];
      std::memcpy(first, in, W);
      std::memcpy(last, in + n - W, W);
      std::memcpy(out, first, W);
      std::memcpy(out + n - W, last, W);
    };
    if (n >= 16) {
      two_words.template operator()<16>();
    } else if (n >= 8) {
      two_words.template operator()<8>();
    } else {
      two_words.template operator()<4>();
    }
  }

  // The payload as arguments kept as text, keeping its room when it already is.
  static ArgsText& args_text_in(Payload& payload) {
    if (auto* kept = std::get_if<ArgsText>(&payload)) return *kept;
    return payload.emplace<ArgsText>();
  }

  static void set_args_text(Payload& payload, std::string_view text) {
    ArgsText& kept = args_text_in(payload);
    put(kept.text, text);
    kept.members.clear();
    kept.indexed = false;
  }

  // Where `at` stands from `start`, in 32 bits (a text that does not fit is not indexed).
  static std::uint32_t offset(const char* start, const char* at) { return static_cast<std::uint32_t>(at - start); }

  const char* p_;
  const char* end_;
};

}  // namespace

struct RequestReader::Fast {
  dom::parser parser;
  simdjson::padded_string buffer;
};

RequestReader::RequestReader() : fast_(std::make_unique<Fast>()) {}
RequestReader::~RequestReader() = default;

void RequestReader::give_back_room() { fast_ = std::make_unique<Fast>(); }

RequestError too_long_line(std::size_t size, std::string_view head) {
  return refused(id_text_of_member(core::leading_member_text(head, "id")),
                 "invalid request: the line is " + std::to_string(size) + " bytes long, past the limit of " +
                     std::to_string(kRequestLineLimit) + " bytes");
}

RequestRead read_request_with_library(std::string_view line) {
  if (!core::json_depth_within(line))
    return tl::unexpected(refused(readable_id_text(line), "invalid request: " + core::too_deep_cause()));
  core::RepeatedKeys repeats;
  json request = json::parse(line, core::note_repeated_keys<json>(repeats), false);
  if (request.is_discarded()) return tl::unexpected(refused(readable_id_text(line), unreadable_line_refusal(line)));
  if (!request.is_object()) return tl::unexpected(refused("null", kNotAnObject));
  Request out;
  if (auto it = request.find("id"); it != request.end()) {
    out.id_text.clear();
    core::append_json(out.id_text, *it);
  }
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return tl::unexpected(refused(std::move(out.id_text), kNoCommand));
  out.name = std::move(cmd->get_ref<std::string&>());
  if (auto bytes = request.find("bytes"); bytes != request.end()) {
    auto data = bytes->is_string() ? core::base64_decode(bytes->get<std::string>()) : std::nullopt;
    if (!data) return tl::unexpected(refused(std::move(out.id_text), "invalid request: \"bytes\" must be base64 text"));
    out.payload = RawBytes{std::move(*data)};
  } else if (auto args = request.find("args"); args != request.end()) {
    out.payload = std::move(*args);
    out.repeated_keys = core::repeated_keys_inside_members(repeats, "/args");
  }
  return out;
}

json* args_json(Payload& payload) {
  if (auto* kept = std::get_if<ArgsText>(&payload)) {
    json args = json::object();
    // Only the plain reading makes this text, so it reads again the same way; anything else would
    // be a fault of ours, and the library's reading (bounded like every other) stands in for it.
    if (!PlainLine(kept->text).read_args(args)) {
      args = core::json_depth_within(kept->text) ? json::parse(kept->text, nullptr, false) : json();
    }
    payload = std::move(args);
  }
  return std::get_if<json>(&payload);
}

const ArgsText::Member* ArgsTextSource::indexed_member(std::string_view key) const {
  // The last of repeated keys wins, as in the library's own parse.
  const char* const text = args_.text.data();
  for (auto it = args_.members.rbegin(); it != args_.members.rend(); ++it) {
    if (it->key_size == key.size() && std::memcmp(text + it->key_at, key.data(), key.size()) == 0) return &*it;
  }
  return nullptr;
}

json* ArgsTextSource::find(const std::string& key) {
  if (args_.indexed) {
    const ArgsText::Member* member = indexed_member(key);
    if (!member) return nullptr;
    return &found_.emplace(library_value(member->kind, std::string_view(args_.text).substr(member->value_at, member->value_size)));
  }
  return PlainLine(args_.text).find_member(key, found_.emplace()) ? &*found_ : nullptr;
}

std::optional<std::string_view> ArgsTextSource::find_text(const std::string& key) {
  if (args_.indexed) {
    const ArgsText::Member* member = indexed_member(key);
    if (!member || member->kind != ArgsText::Member::Kind::String) return std::nullopt;
    return std::string_view(args_.text).substr(member->value_at, member->value_size);
  }
  return PlainLine(args_.text).find_text(key);
}

tl::expected<void, RequestError> RequestReader::read(std::string_view line, const RequestSlots& out) {
  // The plain reading walks no deeper than the arguments' object, so it needs no depth check.
  plain_ = PlainLine(line).read(out);
  if (plain_) {
    // Flat arguments hold no object a repeated key could be inside.
    out.repeated_keys.clear();
    return {};
  }
  Request general = QUOR_TRY(read_general(line));
  out.id_text = std::move(general.id_text);
  out.name = std::move(general.name);
  out.payload = std::move(general.payload);
  out.repeated_keys = std::move(general.repeated_keys);
  return {};
}

tl::expected<void, RequestError> RequestReader::read(std::string_view line, Request& out) {
  return read(line, RequestSlots{out.id_text, out.name, out.payload, out.repeated_keys});
}

RequestRead RequestReader::read(std::string_view line) {
  Request out;
  QUOR_TRY(this->read(line, out));
  args_json(out.payload);
  return out;
}

RequestRead RequestReader::read_general(std::string_view line) {
  if (!core::json_depth_within(line))
    return tl::unexpected(refused(readable_id_text(line), "invalid request: " + core::too_deep_cause()));
  if (has_surrogate_escape(line) || has_negative_zero(line)) return read_request_with_library(line);

  // The parser needs padding after the text; the buffer is reused between lines.
  if (fast_->buffer.size() < line.size() || fast_->buffer.size() > 4 * line.size() + 4096)
    fast_->buffer = simdjson::padded_string(line.size());
  std::memcpy(fast_->buffer.data(), line.data(), line.size());
  dom::element root;
  if (fast_->parser.parse(fast_->buffer.data(), line.size(), false).get(root) != simdjson::SUCCESS)
    return read_request_with_library(line);
  if (!root.is_object()) return tl::unexpected(refused("null", kNotAnObject));

  try {
    std::optional<dom::element> id, cmd, args;
    for (auto field : dom::object(root)) {
      if (field.key == "id") {
        id = field.value;
      } else if (field.key == "cmd") {
        cmd = field.value;
      } else if (field.key == "args") {
        args = field.value;
      } else if (field.key == "bytes") {
        throw NotPlain{};  // raw payloads are rare: the library reads them
      } else {
        // Other keys are ignored, but the library must be able to hold them.
        (void)to_library(field.value);
      }
    }
    Request out;
    if (id) out.id_text = id_text_of(*id);
    if (!cmd || !cmd->is_string()) {
      // The arguments must still be values the library reads alike, or its error could differ.
      if (args) (void)to_library(*args);
      return tl::unexpected(refused(std::move(out.id_text), kNoCommand));
    }
    out.name = std::string(std::string_view(*cmd));
    if (args) {
      RepeatNote note(out.repeated_keys);
      out.payload = to_library(*args, &note);
    }
    return out;
  } catch (const NotPlain&) {
    return read_request_with_library(line);
  }
}

}  // namespace quor::shell
