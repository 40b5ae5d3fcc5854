#pragma once
// The one way outside text enters a shell line or an AppleScript string: quoted so that it stays
// exactly the one word or the one literal it was put in, whatever it holds. Neither form can carry
// a NUL: a program is handed its script or line as a C string that would end there, so a quoted
// text cut short would stand for less than was asked; both refuse it instead.
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace quor::core {

// A POSIX shell word that stands for `text` exactly: in single quotes, each ' inside written as
// '\'' (close, an escaped quote, reopen). Line breaks, backslashes, $ and non-ASCII bytes pass
// as they are, since nothing is special inside single quotes.
Result<std::string> shell_word(std::string_view text);

// The inside of a double-quoted AppleScript string literal that stands for `text`: every backslash
// doubled first, then every double quote preceded by a backslash (in that order, so the added
// backslashes stay single). Nothing else changes: line breaks, tabs and non-ASCII text pass.
Result<std::string> applescript_literal(std::string_view text);

// The same refusal for a text handed on whole (a script's code, a name a program is given), so a
// command refuses a NUL in the words it uses wherever one stops, before anything runs.
Status refuse_nul(std::string_view text);

}  // namespace quor::core
