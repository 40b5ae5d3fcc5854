#pragma once
// Writing JSON text directly, byte for byte as the JSON library's compact dump writes it, for
// answers built straight from rows and for the answer lines of the shells.
#include <string>
#include <string_view>
#include <variant>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace quor::core {

// Appends `text` as a JSON string: quotes, `"` `\` and control characters escaped (\b \f \n \r
// \t, others \u00xx), everything else copied. Invalid UTF-8 comes out as the JSON library writes
// it with replacement (U+FFFD for each bad sequence).
void append_json_string(std::string& out, std::string_view text);

// Appends the compact text of a JSON value, invalid UTF-8 replaced.
void append_json(std::string& out, const json& value);
void append_json(std::string& out, const ordered_json& value);

// A command's successful answer: a JSON value, or JSON text already written by the body. Large
// answers are written straight from their rows as text, so no tree is built only to be printed;
// the shells place the text in their answer line unchanged.
class AnswerJson {
 public:
  AnswerJson() = default;  // null
  AnswerJson(ordered_json value) : value_(std::move(value)) {}
  AnswerJson(const json& value) : value_(ordered_json(value)) {}
  // `text` must be one complete, compact JSON value, as append_json writes it.
  static AnswerJson from_text(std::string text);
  // An empty string to write a long answer's text into, then hand to from_text. It keeps the
  // capacity of the last long answer released on this thread, so a list of a similar size is
  // built again without allocating (and the system mapping and releasing) a large block per call.
  static std::string text_buffer();

  AnswerJson(const AnswerJson&) = default;
  AnswerJson(AnswerJson&&) noexcept = default;
  AnswerJson& operator=(const AnswerJson&) = default;
  AnswerJson& operator=(AnswerJson&&) noexcept = default;
  ~AnswerJson();  // a long text's buffer is kept for the next text_buffer() of this thread

  bool is_text() const { return std::holds_alternative<std::string>(value_); }
  // Appends the compact text of the answer.
  void append_to(std::string& out) const;
  std::string dump() const;
  // The answer as a tree (text is parsed; keys keep their order).
  ordered_json tree() const;

  friend bool operator==(const AnswerJson& a, const AnswerJson& b) { return a.tree() == b.tree(); }

 private:
  std::variant<ordered_json, std::string> value_;
};

using Answer = Result<AnswerJson>;

}  // namespace quor::core
