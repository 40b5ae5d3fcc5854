// The page's tests compare its command wrappers with a printed copy of the table, and its command
// client is typed by a printed declaration, both committed beside them so they run without a C++
// build; this keeps both copies the table's own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "command_table_json.hpp"
#include "main/command_table.hpp"

namespace quor::app {
namespace {

std::string committed_text(const char* path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << "cannot read " << path;
  std::ostringstream committed;
  committed << file.rdbuf();
  return committed.str();
}

TEST(CommandTableJson, TheCommittedCopyIsWhatTheTablePrints) {
  EXPECT_TRUE(committed_text(QUOR_COMMAND_TABLE_JSON) == testdata::command_table_text(command_table()))
      << "ui/src/lib/commands.table.json differs from the command table. Print it anew with\n"
      << "  build/tests/quor_print_command_table > ui/src/lib/commands.table.json\n"
      << "and check the page's wrappers (ui/src/lib/commands.ts) against the change.";
}

TEST(CommandTableJson, TheCommittedDeclarationIsWhatTheTablePrints) {
  EXPECT_TRUE(committed_text(QUOR_COMMAND_TYPES_TS) == testdata::command_types_text(command_table(), event_table()))
      << "ui/src/lib/commandTypes.ts differs from the command table. Print it anew with\n"
      << "  build/tests/quor_print_command_table --ts > ui/src/lib/commandTypes.ts\n"
      << "and run the page's type check (cd ui && npx tsc --noEmit -p .) against the change.";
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

// The declaration of the same rows: optional keys may be null, a row without keys takes none, and
// every plain type has its TypeScript form.
TEST(CommandTableJson, DeclaresTheKeysThePageSends) {
  std::vector<core::CommandRow> rows;
  rows.push_back(core::command("zeta", core::Mode::Async, [] { return 1; }));
  rows.push_back(core::command(
      "alpha", core::Mode::Sync,
      core::params(core::window(), core::text("start_date"), core::opt_u32("limit"), core::text_list("tags")),
      [](core::WindowHandle*, std::string, std::optional<std::uint32_t>, std::vector<std::string>) { return 1; }));
  const std::string text = testdata::command_types_text(rows);
  EXPECT_NE(text.find("export interface CommandArgs {\n"
                      "  alpha: { startDate: string; limit?: number | null; tags: string[] };\n"
                      "  zeta: Record<string, never>;\n"
                      "}\n\nexport type CommandName = keyof CommandArgs;\n"),
            std::string::npos)
      << text;

  struct Case {
    core::ParamType type;
    const char* ts;
  };
  const Case cases[] = {
      {core::ParamType::Text, "string"},         {core::ParamType::Bool, "boolean"},
      {core::ParamType::I64, "number"},          {core::ParamType::I32, "number"},
      {core::ParamType::U32, "number"},          {core::ParamType::U64, "number"},
      {core::ParamType::Number, "number"},       {core::ParamType::TextList, "string[]"},
      {core::ParamType::TextMap, "Record<string, string>"}, {core::ParamType::AnyJson, "unknown"},
      {core::ParamType::Record, "object"},       {core::ParamType::RecordList, "object[]"},
  };
  for (const auto& c : cases) {
    core::Param p;
    p.type = c.type;
    EXPECT_EQ(testdata::param_ts_type(p), c.ts) << testdata::param_type_name(p);
  }
}

struct Reply {
  std::string text;
  std::optional<std::int64_t> at;
};
constexpr auto record_form(core::FormOf<Reply>) {
  return core::form<Reply>("Reply", core::field("text", &Reply::text), core::omitted_when_empty("at", &Reply::at));
}

// Each row's answer is declared from what its body returns, the records it names printed once.
TEST(CommandTableJson, DeclaresWhatEachRowAnswers) {
  using namespace core;
  std::vector<CommandRow> rows;
  rows.push_back(command("done", Mode::Sync, [] { return Status{}; }));
  rows.push_back(command("nothing", Mode::Sync, [] {}));
  rows.push_back(command("maybe", Mode::Sync, [] { return Result<std::optional<std::string>>(); }));
  rows.push_back(command("flags", Mode::Sync, [] { return std::vector<bool>{}; }));
  rows.push_back(command("reply", Mode::Sync, [] { return Result<Reply>(); }));
  rows.push_back(command("replies", Mode::Async, [] { return std::vector<Reply>{}; }));
  rows.push_back(command("made", Mode::Async, [] { return Answered<std::optional<Reply>>{}; }));
  rows.push_back(command("free", Mode::Async, [] { return ordered_json(); }));
  rows.push_back(text_command("written", Mode::Sync, [](AnswerBuffer&) { return AnswerJson(); }));
  const std::string text = testdata::command_types_text(rows);
  EXPECT_NE(text.find("\nexport interface Reply { text: string; at?: number; }\n"), std::string::npos) << text;
  EXPECT_NE(text.find("export interface CommandAnswers {\n"
                      "  done: null;\n"
                      "  flags: boolean[];\n"
                      "  free: unknown;\n"
                      "  made: Reply | null;\n"
                      "  maybe: string | null;\n"
                      "  nothing: null;\n"
                      "  replies: Reply[];\n"
                      "  reply: Reply;\n"
                      "  written: unknown;\n"
                      "}\n"),
            std::string::npos)
      << text;
}

// The events are declared beside the commands from the same descriptions: names sorted and quoted,
// each payload's type as its form writes it, a record the answers name too declared once.
TEST(CommandTableJson, DeclaresEachEventsPayload) {
  using namespace core;
  std::vector<CommandRow> rows;
  rows.push_back(command("reply", Mode::Sync, [] { return Result<Reply>(); }));
  constexpr Event<std::string> offered{"offer"};
  constexpr Event<Reply> replied{"chat://reply"};
  const std::string text = testdata::command_types_text(rows, {event_row(offered), event_row(replied)});
  EXPECT_NE(text.find("export interface EventPayloads {\n"
                      "  \"chat://reply\": Reply;\n"
                      "  \"offer\": string;\n"
                      "}\n\nexport type EventName = keyof EventPayloads;\n"),
            std::string::npos)
      << text;
  const auto first = text.find("export interface Reply ");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("export interface Reply ", first + 1), std::string::npos) << text;
}

}  // namespace
}  // namespace quor::app
