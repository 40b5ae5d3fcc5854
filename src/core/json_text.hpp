#pragma once
// Writing JSON text directly, byte for byte as the JSON library's compact dump writes it, for
// answers built straight from rows and for the answer lines of the shells.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace quor::core {

// Whether a byte is below 0x20, `"` or `\`, or has its high bit set: a byte that a JSON string
// cannot hold as it is without a closer look.
inline bool byte_needs_json_look(unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; }

// The high bit of each byte of `word` (see word_at) that needs such a look. A borrow can mark a
// byte wrongly only above one rightly marked, so the lowest mark is always the first such byte.
inline std::uint64_t json_look_marks(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & high_bits; };
  const std::uint64_t below_space = (word - ones * 0x20) & ~word & high_bits;
  return below_space | (word & high_bits) | zero_bytes(word ^ (ones * '"')) | zero_bytes(word ^ (ones * '\\'));
}

// Whether any of the eight bytes in `word` needs such a look: text scanned eight bytes at a time
// stops only where one of them stands.
inline bool needs_json_look(std::uint64_t word) { return json_look_marks(word) != 0; }

// Whether `text` goes into a JSON string unchanged: no control characters, quotes, backslashes or
// bytes past ASCII, which the writer escapes or checks as UTF-8. Eight bytes at a time.
bool stands_in_json_string(std::string_view text);

// Appends `text` as a JSON string: quotes, `"` `\` and control characters escaped (\b \f \n \r
// \t, others \u00xx), everything else copied. Invalid UTF-8 comes out as the JSON library writes
// it with replacement (U+FFFD for each bad sequence).
void append_json_string(std::string& out, std::string_view text);

// Appends the compact text of a JSON value, invalid UTF-8 replaced.
void append_json(std::string& out, const json& value);
void append_json(std::string& out, const ordered_json& value);

class AnswerJson;

// Room for long answers' text, owned by whoever builds and writes answers on one thread (a shell's
// loop) and handed to the bodies it runs there: a list of a similar size is written again into the
// capacity of the last one, without allocating (and the system mapping and releasing) a large
// block per call. Not shared between threads.
// The most room an AnswerBuffer keeps between answers: what a longer answer took goes back to
// the system once the answer is written, so one large answer does not hold memory for good.
inline constexpr std::size_t kAnswerRoomKept = 1024 * 1024;

class AnswerBuffer {
 public:
  // An empty string, holding the capacity of the last long answer given back (at most
  // kAnswerRoomKept).
  std::string take();
  // Takes back a text answer's storage once its text has been written out; tree answers and
  // short texts leave nothing worth keeping.
  void give_back(AnswerJson&& answer);

 private:
  std::string spare_;
};

// A command's successful answer: a JSON value, or JSON text already written by the body. Large
// answers are written straight from their rows as text, so no tree is built only to be printed;
// the shells place the text in their answer line unchanged.
class AnswerJson {
 public:
  AnswerJson() = default;  // null
  AnswerJson(ordered_json value) : value_(std::move(value)) {}
  AnswerJson(const json& value) : value_(ordered_json(value)) {}
  // `text` must be one complete, compact JSON value, as append_json writes it (long ones are
  // best written into an AnswerBuffer's take()).
  static AnswerJson from_text(std::string text);
  // A string answer whose bytes stand in a JSON string as they are (stands_in_json_string): its
  // text is the value between quotes, so the value is kept as the body made it, never copied.
  static AnswerJson from_plain_string(std::string value);
  // The same made in place (Answer(tl::in_place, AnswerJson::plain, std::move(value))): a string's
  // room is moved once, not at every step of its way into the answer.
  struct PlainTag {};
  static constexpr PlainTag plain{};
  AnswerJson(PlainTag, std::string&& value) : value_(std::in_place_type<PlainString>, std::move(value)) {}

  bool is_text() const { return std::holds_alternative<std::string>(value_); }
  // The answer's JSON text when it was given as text; null for a tree or a plain string.
  const std::string* text() const { return std::get_if<std::string>(&value_); }
  // The value of a plain string answer, which its JSON text holds between quotes; null otherwise.
  const std::string* plain_string() const {
    const auto* plain = std::get_if<PlainString>(&value_);
    return plain ? &plain->value : nullptr;
  }
  // Appends the compact text of the answer.
  void append_to(std::string& out) const;
  std::string dump() const;
  // The answer as a tree (text is parsed; keys keep their order).
  ordered_json tree() const;

  friend bool operator==(const AnswerJson& a, const AnswerJson& b) { return a.tree() == b.tree(); }

 private:
  friend class AnswerBuffer;
  struct PlainString {
    explicit PlainString(std::string&& text) : value(std::move(text)) {}
    std::string value;
  };
  explicit AnswerJson(std::string&& text) : value_(std::in_place_type<std::string>, std::move(text)) {}
  std::variant<ordered_json, std::string, PlainString> value_;
};

using Answer = Result<AnswerJson>;

}  // namespace quor::core
