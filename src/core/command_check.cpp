#include "core/command_check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace quor::core {

namespace {

struct Pattern {
  std::string_view text;
  bool destructive;  // on the short list that destructive_pattern matches exactly
};

// Matched against the lower-cased line, so the entries are lower case ("$home", "chmod -r").
constexpr std::array<Pattern, 14> kDangerousPatterns = {{
    {"rm -rf /", true},      {"rm -rf ~", true},      {"rm -rf $home", false}, {"mkfs", true},
    {"dd if=", true},        {":(){ :|:& };:", true}, {"chmod 777", false},    {"chmod -r 777", false},
    {"> /dev/sd", false},    {"> /dev/disk", false},  {"/etc/passwd", false},  {"/etc/shadow", false},
    {"/etc/hosts", false},   {"networksetup", false},
}};

constexpr std::array<std::string_view, 8> kPipeToInterpreter = {
    "| bash", "| sh", "| zsh", "|bash", "|sh", "|zsh", "| python", "|python",
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The shell drops a backslash before a line break and joins the lines, so "rm -rf \<newline>/"
// runs as "rm -rf /".
std::string join_continued_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// The text of one $'...' word part, from just after its opening quote: the escapes the shell
// decodes there (\n, \t, \xHH, \NNN, \uHHHH, \cX, ...). Answers the index of the closing quote
// (the end of the text when there is none).
std::size_t decode_ansi_c(std::string_view text, std::size_t i, std::string& out) {
  bool ended = false;  // a NUL ends the shell's string; the rest up to the quote is dropped
  auto put = [&](std::uint32_t code) {
    if (code == 0) ended = true;
    if (!ended) append_utf8(out, static_cast<char32_t>(code));
  };
  auto number = [&](std::size_t& j, int base, int max_digits) {
    std::uint32_t value = 0;
    int digits = 0;
    while (digits < max_digits && j < text.size() && digit_value(text[j], base) >= 0) {
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit_value(text[j], base));
      ++j;
      ++digits;
    }
    return std::pair{value, digits};
  };
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') return i;
    if (c != '\\' || i + 1 >= text.size()) {
      if (!ended) out += c;
      continue;
    }
    const char e = text[++i];
    switch (e) {
      case 'a': put(7); break;
      case 'b': put(8); break;
      case 'e':
      case 'E': put(27); break;
      case 'f': put(12); break;
      case 'n': put(10); break;
      case 'r': put(13); break;
      case 't': put(9); break;
      case 'v': put(11); break;
      case 'c':
        if (i + 1 < text.size()) put(static_cast<unsigned char>(text[++i]) & 0x1F);
        break;
      case 'x':
      case 'u':
      case 'U': {
        std::size_t j = i + 1;
        auto [value, digits] = number(j, 16, e == 'x' ? 2 : e == 'u' ? 4 : 8);
        if (digits == 0) {
          if (!ended) (out += '\\') += e;
        } else if (e == 'x') {
          if (value == 0) ended = true;
          if (!ended) out += static_cast<char>(value);
        } else {
          put(value);
        }
        i = j - 1;
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          std::size_t j = i;
          auto [value, digits] = number(j, 8, 3);
          (void)digits;
          if (value == 0) ended = true;
          if (!ended) out += static_cast<char>(value & 0xFF);
          i = j - 1;
        } else if (e == '\\' || e == '\'' || e == '"' || e == '?') {
          if (!ended) out += e;
        } else if (!ended) {
          (out += '\\') += e;  // not an escape: the backslash stays
        }
    }
  }
  return text.size();
}

// $'...' words are decoded as the shell decodes them, so $'\x72m' and $'rm' both run rm; $"..."
// reads as "...". Quoting is followed only as far as telling where such a word can start.
std::string decode_dollar_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  enum class State { Plain, Single, Double } state = State::Plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool escape = c == '\\' && i + 1 < text.size();
    if (state == State::Single) {
      out += c;
      if (c == '\'') state = State::Plain;
    } else if (state == State::Double) {
      out += c;
      if (escape) out += text[++i];
      else if (c == '"') state = State::Plain;
    } else if (escape) {
      out += c;
      out += text[++i];
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '\'') {
      i = decode_ansi_c(text, i + 2, out);
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '"') {
      out += '"';
      state = State::Double;
      ++i;
    } else {
      out += c;
      if (c == '\'') state = State::Single;
      else if (c == '"') state = State::Double;
    }
  }
  return out;
}

bool shell_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// $IFS and ${IFS} (or ${IFS:...} and the like) expand to the field separators, so
// rm${IFS}-rf${IFS}/ runs as rm -rf /: they read as a blank. A longer name ($IFSX) is another
// variable.
std::string ifs_as_blank(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("${IFS") && rest.size() > 5 && !shell_name_char(rest[5])) {
      const auto close = rest.find('}');
      if (close != std::string_view::npos) {
        out += ' ';
        i += close + 1;
        continue;
      }
    }
    if (rest.starts_with("$IFS") && (rest.size() == 4 || !shell_name_char(rest[4]))) {
      out += ' ';
      i += 4;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// The shell removes quoting before it runs a word, so r\m, "rm" and r''m all run rm. Every
// backslash and quote character is dropped rather than parsed: a line handed on to a second shell
// (sh -c 'r\m -rf /') loses its inner layer of quoting too, and dropping more can only make a
// pattern appear, never hide one (no pattern holds those characters). What quotes held stays in
// place, so a quoted ";" still splits a segment, which errs on refusing.
std::string remove_quoting(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\\' && c != '\'' && c != '"') out += c;
  return out;
}

// Runs of blanks and tabs become one blank, so doubled spaces cannot slip a pattern past the test.
std::string collapse_blanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!in_run) out += ' ';
      in_run = true;
    } else {
      out += c;
      in_run = false;
    }
  }
  return out;
}

// The command segments of a shell line: the text after each separator that starts a new command
// (";", "&", "|", a line break, "(" as in "$(", ")" as after a case pattern, or a backquote).
std::vector<std::string_view> command_segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ';' || text[i] == '&' || text[i] == '|' || text[i] == '\n' ||
        text[i] == '\r' || text[i] == '(' || text[i] == ')' || text[i] == '`') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The first blank-separated word of `rest`, which is moved past it; empty at the end.
std::string_view next_word(std::string_view& rest) {
  std::size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
  std::size_t end = i;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
  const std::string_view word = rest.substr(i, end - i);
  rest.remove_prefix(end);
  return word;
}

// Reserved words that may stand before a command ("if sudo sh", "! sudo sh", "{ sudo sh; }",
// "while ...; do sudo sh").
constexpr std::array<std::string_view, 13> kLeadingKeywords = {
    "!", "{", "}", "if", "then", "else", "elif", "fi", "do", "done", "while", "until", "time",
};

bool is_assignment(std::string_view word) {
  const auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0 || (word[0] >= '0' && word[0] <= '9')) return false;
  for (std::size_t i = 0; i < eq; ++i)
    if (!shell_name_char(word[i])) return false;
  return true;
}

// A redirection before the command ("2>/dev/null sudo sh"); `alone` when its target is the next word.
bool is_redirection(std::string_view word, bool& alone) {
  std::size_t i = 0;
  while (i < word.size() && word[i] >= '0' && word[i] <= '9') ++i;
  if (i >= word.size() || (word[i] != '<' && word[i] != '>')) return false;
  while (i < word.size() && (word[i] == '<' || word[i] == '>' || word[i] == '|' || word[i] == '&')) ++i;
  alone = i == word.size();
  return true;
}

// Passes over the options of `time` before the command it times: the shell keyword's -p (then
// --), and, where sh has no such keyword and runs the time program, that program's options up to
// its first operand, where -o and -f (--output, --format, or a prefix of them) take a value.
void skip_time_options(std::string_view& rest) {
  for (;;) {
    std::string_view after = rest;
    const std::string_view word = next_word(after);
    if (word.size() < 2 || word[0] != '-') return;
    rest = after;
    if (word == "--") return;
    if (word.starts_with("--")) {
      const bool valued = word.size() > 2 && word.find('=') == std::string_view::npos &&
                          (std::string_view("--output").starts_with(word) || std::string_view("--format").starts_with(word));
      if (valued) next_word(rest);
      continue;
    }
    // In a cluster, the value is the rest of the word after -o or -f, else the next word.
    const auto valued = word.find_first_of("of", 1);
    if (valued == word.size() - 1) next_word(rest);
  }
}

// The word a segment runs: past the keywords (and the options of time), variable assignments and
// redirections before it.
std::string_view command_word(std::string_view segment) {
  std::string_view rest = segment;
  for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest)) {
    bool alone = false;
    if (std::find(kLeadingKeywords.begin(), kLeadingKeywords.end(), word) != kLeadingKeywords.end()) {
      if (word == "time") skip_time_options(rest);
      continue;
    }
    if (is_assignment(word)) continue;
    if (is_redirection(word, alone)) {
      if (alone) next_word(rest);
      continue;
    }
    return word;
  }
  return {};
}

// A command word names its program by path or by name alike: /usr/bin/sudo runs sudo.
std::string_view program_name(std::string_view word) {
  const auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

constexpr std::array<std::string_view, 2> kEscalationWords = {"sudo", "su"};

constexpr std::array<std::string_view, 8> kShells = {"sh", "bash", "zsh", "dash", "ksh", "csh", "tcsh", "fish"};

// The long options of a shell that take the next word as their value (bash --rcfile f). Long
// options come before the short ones.
bool long_option_takes_value(std::string_view option) { return option == "--rcfile" || option == "--init-file"; }

// The line a shell's -c runs, given the words after the shell's name, read as bash and dash read
// their options: a word that starts with - or + is a cluster of letters, where c (with either sign)
// makes the first operand the line to run and each o (O, as the line is lower-cased) takes the
// next word as its value, in order (sh -xo errexit -c ..., bash -oc pipefail 'line', bash -co
// pipefail 'line'); a lone - or -- ends the options and a lone + is passed over. With quoting
// already removed, bash -c 'su -c id' reads as the words su -c id, a segment of its own. Empty
// when the shell runs no -c line.
std::string_view nested_line(std::string_view rest) {
  bool runs_line = false;
  for (;;) {
    std::string_view after = rest;
    const std::string_view word = next_word(after);
    if (word.empty()) return {};
    if (word == "--" || word == "-") {
      std::string_view operands = after;
      if (!runs_line || next_word(operands).empty()) return {};
      return after;
    }
    if (word[0] != '-' && word[0] != '+') return runs_line ? rest : std::string_view{};
    if (word.starts_with("--")) {
      if (long_option_takes_value(word)) next_word(after);
    } else {
      for (const char letter : word.substr(1)) {
        if (letter == 'c') runs_line = true;
        else if (letter == 'o') next_word(after);
      }
    }
    rest = after;
  }
}

// sudo or su as the command word of a segment, or of the line a nested shell's -c runs
// (sh -c sudo\ ls, bash -c "su -c id", sh -c 'zsh -c "sudo ls"').
std::optional<CommandRefusal> privilege_escalation(std::string_view text) {
  for (auto segment : command_segments(text)) {
    for (std::string_view line = segment; !line.empty();) {
      const std::string_view word = command_word(line);
      const std::string_view name = program_name(word);
      if (std::find(kEscalationWords.begin(), kEscalationWords.end(), name) != kEscalationWords.end())
        return CommandRefusal{CommandRefusal::Kind::PrivilegeEscalation, std::string(name)};
      if (std::find(kShells.begin(), kShells.end(), name) == kShells.end()) break;
      // The command word is a view into the line: what follows it is the shell's arguments.
      line = nested_line(line.substr(static_cast<std::size_t>(word.data() - line.data()) + word.size()));
    }
  }
  return std::nullopt;
}

// Whether a redirection in the text writes to `device` ("> /dev/sd" also stands for >/dev/sda,
// 2>/dev/sda, >>/dev/sda and >|/dev/sda).
bool redirects_to(std::string_view text, std::string_view device) {
  for (auto at = text.find('>'); at != std::string_view::npos; at = text.find('>', at + 1)) {
    std::size_t i = at + 1;
    while (i < text.size() && (text[i] == '>' || text[i] == '|' || text[i] == '&' || text[i] == ' ')) ++i;
    if (text.substr(i).starts_with(device)) return true;
  }
  return false;
}

// The fork bomb's shape, whatever separates its parts: blanks, line breaks and semicolons all fall
// away, so ":(){ :|:& }" then a line break then ":" reads as the one-line spelling, as does a body
// closed on the next line.
std::string fork_bomb_shape(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') out += c;
  return out;
}

// Whether the line, read as the shell reads it, holds the pattern: the fork bomb with any
// spacing and over any lines, the disk redirections in any of their forms, every other pattern
// as its text.
bool holds(std::string_view text, std::string_view pattern) {
  if (pattern == ":(){ :|:& };:") return contains(fork_bomb_shape(text), fork_bomb_shape(pattern));
  if (pattern == "> /dev/sd") return redirects_to(text, "/dev/sd");
  if (pattern == "> /dev/disk") return redirects_to(text, "/dev/disk");
  return contains(text, pattern);
}

bool name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The shell expands $HOME and ${HOME} to the home directory, which is what "~" names; a longer
// name such as $HOMEBREW_PREFIX is another variable.
std::string home_as_tilde(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("${home}")) {
      out += '~';
      i += 7;
    } else if (rest.starts_with("$home") && (rest.size() == 5 || !name_char(rest[5]))) {
      out += '~';
      i += 5;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The agent tools' list names the variable itself ("rm -rf $home"): ${HOME} reads as $HOME.
std::string home_as_variable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("${home}")) {
      out += "$home";
      i += 7;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

std::string normalised_line(std::string_view command) {
  return collapse_blanks(
      unicode_lower(remove_quoting(ifs_as_blank(decode_dollar_quotes(join_continued_lines(command))))));
}

std::optional<CommandRefusal> check_shell_line(std::string_view command) {
  const std::string text = home_as_variable(normalised_line(command));

  for (const auto& pattern : kDangerousPatterns) {
    if (holds(text, pattern.text)) return CommandRefusal{CommandRefusal::Kind::Pattern, std::string(pattern.text)};
  }

  if (auto refusal = privilege_escalation(text)) return refusal;

  if (contains(text, "curl ") || contains(text, "wget ")) {
    for (auto pipe : kPipeToInterpreter) {
      if (contains(text, pipe)) return CommandRefusal{CommandRefusal::Kind::PipeToInterpreter, std::string(pipe)};
    }
  }

  if (contains(text, "ssh-keygen") || contains(text, "authorized_keys"))
    return CommandRefusal{CommandRefusal::Kind::SshKeys, {}};
  return std::nullopt;
}

std::optional<CommandRefusal> check_destructive_line(std::string_view command) {
  const std::string text = home_as_tilde(normalised_line(command));
  for (const auto& pattern : kDangerousPatterns) {
    if (pattern.destructive && holds(text, pattern.text))
      return CommandRefusal{CommandRefusal::Kind::Pattern, std::string(pattern.text)};
  }
  return privilege_escalation(text);
}

std::string policy_refusal_text(const CommandRefusal& refusal) {
  switch (refusal.kind) {
    case CommandRefusal::Kind::Pattern: return "Blocked dangerous pattern: " + refusal.what;
    case CommandRefusal::Kind::PrivilegeEscalation: return "Blocked: privilege escalation (" + refusal.what + ")";
    case CommandRefusal::Kind::PipeToInterpreter: return "Blocked: piping downloaded content to an interpreter";
    case CommandRefusal::Kind::SshKeys: return "Blocked: SSH key manipulation";
  }
  return "Blocked";
}

std::vector<std::string_view> destructive_patterns() {
  std::vector<std::string_view> out;
  for (const auto& pattern : kDangerousPatterns)
    if (pattern.destructive) out.push_back(pattern.text);
  return out;
}

std::vector<std::string_view> escalation_words() { return {kEscalationWords.begin(), kEscalationWords.end()}; }

std::string_view destructive_pattern(std::string_view command) {
  for (const auto& pattern : kDangerousPatterns)
    if (pattern.destructive && contains(command, pattern.text)) return pattern.text;
  return {};
}

}  // namespace quor::core
