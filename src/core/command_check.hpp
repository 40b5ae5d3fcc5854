#pragma once
// The one dangerous-command check for every path that hands a shell line to `sh -c`. Each caller
// words its own refusal, so the check answers what it found, not a message.
#include <optional>
#include <string>
#include <string_view>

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

// The normalised, segment-aware check: continued lines joined, case folded, runs of blanks
// collapsed, and the first word of every command segment (after ; & | a line break, inside $( )
// and backquotes) looked at.
std::optional<CommandRefusal> check_shell_line(std::string_view command);

// Refusal texts of the agent tools' policy: "Blocked dangerous pattern: <pattern>",
// "Blocked: privilege escalation (<word>)", ...
std::string policy_refusal_text(const CommandRefusal& refusal);

// The short block list ("rm -rf /", "rm -rf ~", "mkfs", "dd if=", ":(){ :|:& };:") matched as
// exact substrings, as the background runner has always matched it: the first pattern the command
// holds, or empty when it holds none.
std::string_view destructive_pattern(std::string_view command);

}  // namespace quor::core
