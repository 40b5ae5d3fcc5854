#pragma once
// What the page's test shell (ui/tests/support/real-shell.ts) reads of tool_run_command's check,
// printed by build/tests/quor_print_shell_check into ui/tests/support/shell-check.json and kept
// equal to it by a test: the patterns and words it refuses, the wording of a refusal, and spellings
// of each with the refusal the check gives them, which the page's stand-in must refuse too.
#include <string>

namespace quor::testdata {

std::string shell_check_text();

}  // namespace quor::testdata
