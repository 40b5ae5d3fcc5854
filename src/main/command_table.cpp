#include "main/command_table.hpp"

namespace quor::app {

namespace {
void append(std::vector<core::CommandRow>& table, std::vector<core::CommandRow> rows) {
  for (auto& row : rows) table.push_back(std::move(row));
}
}  // namespace

std::vector<core::CommandRow> command_table() {
  std::vector<core::CommandRow> table;
  (void)append;
  return table;
}

}  // namespace quor::app
