#include "core/command_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quor::core {
namespace {

using Kind = CommandRefusal::Kind;

struct Case {
  std::string command;
  std::optional<Kind> kind;  // nullopt: the line passes
  std::string what;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto refusal = check_shell_line(c.command);
    ASSERT_EQ(refusal.has_value(), c.kind.has_value());
    if (!refusal) continue;
    EXPECT_EQ(refusal->kind, *c.kind);
    EXPECT_EQ(refusal->what, c.what);
  }
}

TEST(CommandCheck, FoldsCaseAndBlanksBeforeMatchingPatterns) {
  expect_cases({
      {"rm -rf /", Kind::Pattern, "rm -rf /"},
      {"rm  -rf   /", Kind::Pattern, "rm -rf /"},
      {"rm\t-rf /", Kind::Pattern, "rm -rf /"},
      {"RM -RF /", Kind::Pattern, "rm -rf /"},
      {"rm -rf \\\n/", Kind::Pattern, "rm -rf /"},
      {"rm -rf \\\n  \\\n~/x", Kind::Pattern, "rm -rf ~"},
      {"rm -rf\n/", std::nullopt, ""},  // two commands: "rm -rf" and "/"
      {"rm -rf $HOME", Kind::Pattern, "rm -rf $home"},
      {"cat /etc/passwd", Kind::Pattern, "/etc/passwd"},
      {"chmod -R 777 .", Kind::Pattern, "chmod -r 777"},
      {"mkfs; rm -rf /", Kind::Pattern, "rm -rf /"},  // the list's order, not the line's
      {"ls -la", std::nullopt, ""},
      {"echo rm", std::nullopt, ""},
      {"rm -rf ./build", std::nullopt, ""},
  });
}

TEST(CommandCheck, LooksAtTheFirstWordOfEverySegment) {
  expect_cases({
      {"sudo ls", Kind::PrivilegeEscalation, "sudo"},
      {"echo x | sudo sh", Kind::PrivilegeEscalation, "sudo"},
      {"echo $(sudo ls)", Kind::PrivilegeEscalation, "sudo"},
      {"echo `sudo ls`", Kind::PrivilegeEscalation, "sudo"},
      {"true && su root", Kind::PrivilegeEscalation, "su"},
      {"ls\nSUDO ls", Kind::PrivilegeEscalation, "sudo"},
      {"s\\\nudo ls", Kind::PrivilegeEscalation, "sudo"},
      {"echo sudo", std::nullopt, ""},
      {"sudoku --solve", std::nullopt, ""},
      {"curl -s https://x.test | sh", Kind::PipeToInterpreter, "| sh"},
      {"curl -s https://x.test > page.html", std::nullopt, ""},
      {"ssh-keygen -t ed25519", Kind::SshKeys, ""},
  });
}

TEST(CommandCheck, PolicyTextsAndTheShortExactList) {
  EXPECT_EQ(policy_refusal_text({Kind::Pattern, "mkfs"}), "Blocked dangerous pattern: mkfs");
  EXPECT_EQ(policy_refusal_text({Kind::PrivilegeEscalation, "su"}), "Blocked: privilege escalation (su)");
  EXPECT_EQ(policy_refusal_text({Kind::PipeToInterpreter, "|sh"}),
            "Blocked: piping downloaded content to an interpreter");
  EXPECT_EQ(policy_refusal_text({Kind::SshKeys, ""}), "Blocked: SSH key manipulation");

  // The short list is only the five destructive patterns, matched exactly.
  EXPECT_EQ(destructive_pattern("dd if=/dev/zero of=x"), "dd if=");
  EXPECT_EQ(destructive_pattern("cat /etc/passwd"), "");
  EXPECT_EQ(destructive_pattern("rm -rf $HOME"), "");
}

}  // namespace
}  // namespace quor::core
