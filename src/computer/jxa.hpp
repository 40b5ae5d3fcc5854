#pragma once
// The computer-use module's own pieces that every action shares: the JavaScript for Automation
// runner, the key-name table, the modifier words, the number form written into programs and the
// escaping of outside text placed inside a JavaScript string literal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace quor::computer {

// Runs `osascript -l JavaScript -e program`, waiting for it. Answers the trimmed standard output
// on exit 0, "JXA failed: {}" with the trimmed standard error otherwise, "JXA error: {}" when it
// cannot be started. Blocks its caller (a blocking-pool thread).
core::Result<std::string> run_jxa(const std::string& program);

// The output of a JXA program whose exit status does not matter (an inspection that failed just
// prints nothing): trimmed standard output, or the start failure's description.
core::Result<std::string> run_jxa_output(const std::string& program);

// The ANSI key code of a key name (lower-cased first): letters, digits, return, tab, space,
// delete, escape, f1-f8 and the arrows. None for any other name.
std::optional<std::uint16_t> keycode(std::string_view name);

// The Quartz flag of one modifier word (cmd, shift, ctrl, alt and their synonyms; lower-cased
// first), 0 for any other word.
std::uint64_t modifier_flag(std::string_view word);

// The flags of several modifier words combined.
std::uint64_t modifier_flags(const std::vector<std::string>& words);

// A number as programs carry it: the shortest decimal text that reads back as the same double,
// never with an exponent, without a fraction when whole (640, 12.5, -3).
std::string decimal(double value);

// Escapes text for a double-quoted JavaScript string literal so that it always stays inside it:
// backslash and double quote are escaped, line feed and carriage return become \n and \r, and
// every other control character, U+2028 and U+2029 (line ends to JavaScript) become \uXXXX.
std::string escape_js(std::string_view text);

// Splits at every "+" (empty parts kept; "" gives one empty part).
std::vector<std::string> split_plus(std::string_view combo);

}  // namespace quor::computer
