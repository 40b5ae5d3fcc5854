// Prints the application's command table as the page's tests read it (ui/src/lib/commands.table.json):
//   build/tests/quor_print_command_table > ui/src/lib/commands.table.json
#include <iostream>

#include "command_table_json.hpp"
#include "main/command_table.hpp"

int main() {
  std::cout << quor::testdata::command_table_text(quor::app::command_table());
  return std::cout.good() ? 0 : 1;
}
