// The page's test shell stands in for tool_run_command; it reads the check's lists and spellings
// from a printed copy committed beside it (so the page's tests need no C++ build), and this keeps
// that copy the check's own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell_check_json.hpp"

namespace quor::orchestrator {
namespace {

TEST(ShellCheckJson, TheCommittedCopyIsWhatTheCheckPrints) {
  std::ifstream file(QUOR_SHELL_CHECK_JSON, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << QUOR_SHELL_CHECK_JSON;
  std::ostringstream committed;
  committed << file.rdbuf();
  EXPECT_TRUE(committed.str() == testdata::shell_check_text())
      << "ui/tests/support/shell-check.json differs from tool_run_command's check. Print it anew with\n"
      << "  build/tests/quor_print_shell_check > ui/tests/support/shell-check.json\n"
      << "and run the page's test of its stand-in (cd ui && npx vitest run tests/support).";
}

}  // namespace
}  // namespace quor::orchestrator
