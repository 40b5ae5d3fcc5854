// Prints the application's command table as the page reads it:
//   build/tests/quor_print_command_table > ui/src/lib/commands.table.json
//   build/tests/quor_print_command_table --ts > ui/src/lib/commandTypes.ts
#include <iostream>
#include <string_view>

#include "command_table_json.hpp"
#include "main/command_table.hpp"

int main(int argc, char** argv) {
  const auto& rows = quor::app::command_table();
  if (argc > 2 || (argc == 2 && std::string_view(argv[1]) != "--ts")) {
    std::cerr << "usage: quor_print_command_table [--ts]\n";
    return 2;
  }
  std::cout << (argc == 2 ? quor::testdata::command_types_text(rows, quor::app::event_table()) : quor::testdata::command_table_text(rows));
  return std::cout.good() ? 0 : 1;
}
