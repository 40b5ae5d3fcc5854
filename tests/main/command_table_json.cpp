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

ordered_json command_table_json(const std::vector<core::CommandRow>& rows) {
  std::map<std::string, const core::CommandRow*> by_name;
  for (const auto& row : rows) by_name.emplace(row.name, &row);
  ordered_json out = ordered_json::object();
  for (const auto& [name, row] : by_name) {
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

}  // namespace quor::testdata
