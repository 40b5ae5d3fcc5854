#pragma once
// Fixed-shape text checks (ids, stamps) without <regex>, whose templates double the compile time
// of every test file that includes it.
#include <string_view>

namespace quor::testkit {

// Whether all of `text` has the shape `pattern`, read as a sequence of items:
//   c        the character itself
//   \d       one decimal digit;  \c  the character c (for `\{`, `\[`, `\\`)
//   [a-f09]  one character of the set (single characters and ranges)
// each optionally followed by {n}: exactly n of it. So "[0-9a-f]{8}-4\d{2}" reads as in a regular
// expression, without alternatives, groups or open repeats. A malformed pattern throws
// std::invalid_argument, so a typo fails the test instead of passing it.
bool matches_pattern(std::string_view text, std::string_view pattern);

}  // namespace quor::testkit
