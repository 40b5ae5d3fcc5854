#include "command_table_json.hpp"

#include <map>

namespace quor::testdata {

std::string param_type_name(const core::Param& p) {
  using core::ParamType;
  switch (p.type) {
    case ParamType::Text: return "text";
    case ParamType::Bool: return "bool";
    case ParamType::I64: return "i64";
    case ParamType::I32: return "i32";
    case ParamType::U32: return "u32";
    case ParamType::U64: return "u64";
    case ParamType::Number: return "number";
    case ParamType::TextList: return "text_list";
    case ParamType::TextMap: return "text_map";
    case ParamType::AnyJson: return "any";
    case ParamType::Record: return "record:" + p.type_name;
    case ParamType::RecordList: return "record_list:" + p.type_name;
    case ParamType::State: return "state:" + p.type_name;
    case ParamType::Window: return "window";
    case ParamType::App: return "app";
  }
  return "?";
}

namespace {

std::map<std::string, const core::CommandRow*> sorted_by_name(const std::vector<core::CommandRow>& rows) {
  std::map<std::string, const core::CommandRow*> by_name;
  for (const auto& row : rows) by_name.emplace(row.name, &row);
  return by_name;
}

}  // namespace

ordered_json command_table_json(const std::vector<core::CommandRow>& rows) {
  ordered_json out = ordered_json::object();
  for (const auto& [name, row] : sorted_by_name(rows)) {
    ordered_json params = ordered_json::array();
    for (const auto& p : row->params) {
      if (p.injected()) continue;
      ordered_json param;
      param["key"] = p.key();
      param["type"] = param_type_name(p);
      param["optional"] = p.optional;
      params.push_back(std::move(param));
    }
    ordered_json command;
    command["mode"] = row->mode == core::Mode::Sync ? "sync" : "async";
    command["params"] = std::move(params);
    out[name] = std::move(command);
  }
  return out;
}

std::string command_table_text(const std::vector<core::CommandRow>& rows) {
  return command_table_json(rows).dump(2) + "\n";
}

std::string param_ts_type(const core::Param& p) {
  using core::ParamType;
  switch (p.type) {
    case ParamType::Text: return "string";
    case ParamType::Bool: return "boolean";
    case ParamType::I64:
    case ParamType::I32:
    case ParamType::U32:
    case ParamType::U64:
    case ParamType::Number: return "number";
    case ParamType::TextList: return "string[]";
    case ParamType::TextMap: return "Record<string, string>";
    case ParamType::AnyJson: return "unknown";
    // A record's fields are its reader's to check; the page sends an object of its own type.
    case ParamType::Record: return "object";
    case ParamType::RecordList: return "object[]";
    case ParamType::State:
    case ParamType::Window:
    case ParamType::App: break;  // injected, never a key
  }
  return "never";
}

std::string command_types_text(const std::vector<core::CommandRow>& rows, const std::vector<core::EventRow>& events) {
  std::string args;
  std::string answers;
  core::TypeScriptNames records;
  for (const auto& [name, row] : sorted_by_name(rows)) {
    std::string members;
    for (const auto& p : row->params) {
      if (p.injected()) continue;
      if (!members.empty()) members += "; ";
      members += p.key() + (p.optional ? "?: " + param_ts_type(p) + " | null" : ": " + param_ts_type(p));
    }
    args += "  " + name + ": " + (members.empty() ? "Record<string, never>" : "{ " + members + " }") + ";\n";
    answers += "  " + name + ": " + (row->answer_script ? row->answer_script(records) : "unknown") + ";\n";
  }
  std::map<std::string, const core::EventRow*> events_by_name;
  for (const auto& event : events) events_by_name.emplace(event.name, &event);
  std::string payloads;
  for (const auto& [name, event] : events_by_name)
    payloads += "  " + json(name).dump() + ": " + event->payload_script(records) + ";\n";
  std::string out =
      "// Printed from the backend's command table (build/tests/quor_print_command_table --ts); a backend\n"
      "// test fails when this copy falls behind the rows.\n"
      "\n"
      "// The records commands answer, as their JSON forms write them: a key with `?` is left out when\n"
      "// empty, one with `| null` is written as null.\n";
  for (const auto& [name, text] : records) out += text;
  out +=
      "\n"
      "// Each command's argument keys and their types; an optional key may be left out or sent as null.\n"
      "// A command without keys takes none.\n"
      "export interface CommandArgs {\n" +
      args +
      "}\n\nexport type CommandName = keyof CommandArgs;\n\n"
      "// What each command answers; `unknown` where it answers free JSON.\n"
      "export interface CommandAnswers {\n" +
      answers + "}\n";
  out +=
      "\n"
      "// The events the backend pushes to the page, each with the payload it carries.\n"
      "export interface EventPayloads {\n" +
      payloads + "}\n\nexport type EventName = keyof EventPayloads;\n";
  return out;
}

}  // namespace quor::testdata
