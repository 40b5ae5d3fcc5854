// Prints what the page's test shell reads of tool_run_command's check:
//   build/tests/quor_print_shell_check > ui/tests/support/shell-check.json
#include <exception>
#include <iostream>

#include "shell_check_json.hpp"

int main() {
  try {
    std::cout << quor::testdata::shell_check_text();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return std::cout.good() ? 0 : 1;
}
