#include "core/command_check.hpp"

#include <array>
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
// (";", "&", "|", a line break, "(" as in "$(", or a backquote).
std::vector<std::string_view> command_segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ';' || text[i] == '&' || text[i] == '|' || text[i] == '\n' ||
        text[i] == '\r' || text[i] == '(' || text[i] == '`') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::optional<CommandRefusal> privilege_escalation(std::string_view text) {
  for (auto segment : command_segments(text)) {
    std::string word = first_word(segment);
    if (word == "sudo" || word == "su") return CommandRefusal{CommandRefusal::Kind::PrivilegeEscalation, word};
  }
  return std::nullopt;
}

}  // namespace

std::string normalised_line(std::string_view command) {
  return collapse_blanks(unicode_lower(remove_quoting(join_continued_lines(command))));
}

std::optional<CommandRefusal> check_shell_line(std::string_view command) {
  const std::string text = normalised_line(command);

  for (const auto& pattern : kDangerousPatterns) {
    if (contains(text, pattern.text)) return CommandRefusal{CommandRefusal::Kind::Pattern, std::string(pattern.text)};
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

namespace {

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

}  // namespace

std::optional<CommandRefusal> check_destructive_line(std::string_view command) {
  const std::string text = home_as_tilde(normalised_line(command));
  for (const auto& pattern : kDangerousPatterns) {
    if (pattern.destructive && contains(text, pattern.text))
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

std::string_view destructive_pattern(std::string_view command) {
  for (const auto& pattern : kDangerousPatterns)
    if (pattern.destructive && contains(command, pattern.text)) return pattern.text;
  return {};
}

}  // namespace quor::core
