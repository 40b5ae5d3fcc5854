// The page's tests compare its command wrappers with a printed copy of the table, committed beside
// them so they run without a C++ build; this keeps that copy the table's own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "command_table_json.hpp"
#include "main/command_table.hpp"

namespace quor::app {
namespace {

TEST(CommandTableJson, TheCommittedCopyIsWhatTheTablePrints) {
  std::ifstream file(QUOR_COMMAND_TABLE_JSON, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << QUOR_COMMAND_TABLE_JSON;
  std::ostringstream committed;
  committed << file.rdbuf();
  EXPECT_TRUE(committed.str() == testdata::command_table_text(command_table()))
      << "ui/src/lib/commands.table.json differs from the command table. Print it anew with\n"
      << "  build/tests/quor_print_command_table > ui/src/lib/commands.table.json\n"
      << "and check the page's wrappers (ui/src/lib/commands.ts) against the change.";
}

// What the page reads of one row: injected values are no keys, keys are lowerCamel, names sorted.
TEST(CommandTableJson, ListsTheKeysThePageSends) {
  std::vector<core::CommandRow> rows;
  rows.push_back(core::command("zeta", core::Mode::Async, [] { return 1; }));
  rows.push_back(core::command(
      "alpha", core::Mode::Sync,
      core::params(core::window(), core::text("start_date"), core::opt_u32("limit"), core::text_list("tags")),
      [](core::WindowHandle*, std::string, std::optional<std::uint32_t>, std::vector<std::string>) { return 1; }));
  EXPECT_EQ(testdata::command_table_json(rows).dump(),
            R"({"alpha":{"mode":"sync","params":[{"key":"startDate","type":"text","optional":false},)"
            R"({"key":"limit","type":"u32","optional":true},{"key":"tags","type":"text_list","optional":false}]},)"
            R"("zeta":{"mode":"async","params":[]}})");
}

}  // namespace
}  // namespace quor::app
