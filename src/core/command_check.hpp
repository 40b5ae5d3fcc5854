#pragma once
// The one dangerous-command check for every path that hands a shell line to `sh -c`. Each caller
// words its own refusal, so the check answers what it found, not a message.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::core {

struct CommandRefusal {
  enum class Kind {
    Pattern,              // a destructive or sensitive pattern; `what` is the pattern
    PrivilegeEscalation,  // a command segment starts with sudo or su; `what` is that word
    PipeToInterpreter,    // a download piped into a shell or Python
    SshKeys,              // creating keys or touching authorized_keys
  };
  Kind kind;
  std::string what;
};

// A line as the shell will read it, for matching: continued lines joined, $'...' decoded ($'\x72m'
// is rm), $IFS and ${IFS} read as a blank, quoting removed inside words (r\m, "rm" and r''m are
// all rm), case folded (macOS file systems ignore case, so RM runs rm) and runs of blanks
// collapsed.
std::string normalised_line(std::string_view command);

// The agent tools' check on the normalised line (${HOME} read as $HOME): the whole pattern list
// (the fork bomb however it is spaced or split over lines, the disk redirections in every form),
// then the command word of every segment (after ; & | a line break, inside $( ) and backquotes,
// after a case pattern's ), past reserved words, time's options, assignments and redirections, by
// name or path, and again in the line a nested shell's -c runs, its options read as bash and dash
// read them), then downloads piped into an interpreter, then SSH
// keys. What only a run makes of a line ($(printf rm), eval, globs, IFS= assignments, xargs,
// find -exec, interpreters) is beyond it.
std::optional<CommandRefusal> check_shell_line(std::string_view command);

// The page shell tool's check on the normalised line ($HOME and ${HOME} read as the ~ they expand
// to): only the five destructive patterns (in their order), then sudo or su as the command word of
// a segment. Lines such as "cat /etc/hosts" or
// a download piped into python pass: the page's own tools run them.
std::optional<CommandRefusal> check_destructive_line(std::string_view command);

// Refusal texts of the agent tools' policy: "Blocked dangerous pattern: <pattern>",
// "Blocked: privilege escalation (<word>)", ...
std::string policy_refusal_text(const CommandRefusal& refusal);

// The page shell tool's five destructive patterns, in their order, and the words whose run it
// refuses as a segment's command: what a stand-in for that tool must refuse at the least.
std::vector<std::string_view> destructive_patterns();
std::vector<std::string_view> escalation_words();

// The short block list ("rm -rf /", "rm -rf ~", "mkfs", "dd if=", ":(){ :|:& };:") matched as
// exact substrings, as the background runner has always matched it: the first pattern the command
// holds, or empty when it holds none.
std::string_view destructive_pattern(std::string_view command);

}  // namespace quor::core
