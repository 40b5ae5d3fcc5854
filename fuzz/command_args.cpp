// The dispatcher's argument checks over every row of the application's real command table. Each
// row is copied with a body that runs nothing of the application, so only the reading and checking
// of arguments is fuzzed; the input is the call's JSON arguments (input that is not JSON stands for
// a call that carried raw bytes).
//
// Properties checked on every input and row, besides the sanitizers':
//   - a refusal is one of the dispatcher's two forms, naming the row;
//   - what the checks let through is what the row's body will be handed: a value of the declared
//     type that converts without throwing, and for records the record already read.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "fuzz_kit.hpp"
#include "main/command_table.hpp"

namespace {

using namespace quor;
using core::ParamType;

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Converts a checked value the way the typed bodies take it; a throw here means the check let
// through a value the body cannot take.
void take_as_declared(const core::Param& param, const core::ArgValue& arg) {
  const json v = arg.value.value_or(json());
  if (v.is_null()) {
    fuzz::expect(param.optional || param.type == ParamType::AnyJson || param.type == ParamType::Record,
                 "a required argument was let through as null", param.name);
    return;
  }
  switch (param.type) {
    case ParamType::Text: (void)v.get<std::string>(); break;
    case ParamType::Bool: (void)v.get<bool>(); break;
    case ParamType::I64: (void)v.get<std::int64_t>(); break;
    case ParamType::I32: (void)v.get<std::int32_t>(); break;
    case ParamType::U32: (void)v.get<std::uint32_t>(); break;
    case ParamType::U64: (void)v.get<std::uint64_t>(); break;
    case ParamType::Number: (void)v.get<double>(); break;
    case ParamType::TextList: (void)v.get<std::vector<std::string>>(); break;
    case ParamType::TextMap: (void)v.get<std::map<std::string, std::string>>(); break;
    case ParamType::Record:
    case ParamType::RecordList:
      fuzz::expect(!param.reader || arg.record.has_value(), "a record argument was let through unread", param.name);
      break;
    default: break;
  }
}

std::vector<core::CommandRow>* g_rows = nullptr;
core::StateRegistry* g_states = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_rows = new std::vector<core::CommandRow>(app::command_table());
  for (auto& row : *g_rows) row.body = [](core::CallContext&) -> core::Answer { return core::AnswerJson(); };
  g_states = new core::StateRegistry();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json parsed = json::parse(data, data + size, nullptr, false);
  const bool raw_bytes = parsed.is_discarded();
  for (const auto& row : *g_rows) {
    json args = parsed;
    auto checked = core::read_args(row, raw_bytes ? nullptr : &args);
    if (checked) {
      fuzz::expect(checked->size() == row.params.size(), "the checked arguments do not match the row", row.name);
      for (std::size_t i = 0; i < row.params.size(); ++i) {
        if (row.params[i].injected()) continue;
        try {
          take_as_declared(row.params[i], (*checked)[i]);
        } catch (const std::exception& e) {
          fuzz::broken("a checked argument cannot be taken as its type", row.name + ": " + e.what());
        }
      }
    } else {
      fuzz::expect(starts_with(checked.error(), "invalid args `") &&
                       checked.error().find("` for command `" + row.name + "`: ") != std::string::npos,
                   "an argument refusal is not in the dispatcher's form", checked.error());
    }

    // The same call through the dispatcher's path: with no state registered, a row that passes the
    // checks and names a state is refused for it; any other row runs its (empty) body.
    json again = parsed;
    auto answer = core::run_row(row, raw_bytes ? nullptr : &again, *g_states, nullptr, nullptr);
    if (!checked) {
      fuzz::expect(!answer && answer.error() == checked.error(), "run_row and read_args refuse differently", row.name);
    } else {
      fuzz::expect(answer.has_value() || starts_with(answer.error(), "state not managed for field `"),
                   "run_row refused what read_args let through", row.name + ": " + answer.error());
    }
  }
  return 0;
}
