#pragma once
// The command table as the page sees it, as JSON: each command's mode and the keys it reads, with
// their types. Injected values (states, the window, the application) are no keys and are left
// out. The page's tests check its command wrappers against the printed form.
#include <string>
#include <vector>

#include "core/command.hpp"

namespace quor::testdata {

// "text", "u32", "text_list", "record:BackgroundTask", "state:TaskRunner", ...
std::string param_type_name(const core::Param& param);

// {"<name>": {"mode": "sync" | "async", "params": [{"key", "type", "optional"}, ...]}, ...},
// names in order, parameters in declared order.
ordered_json command_table_json(const std::vector<core::CommandRow>& rows);

// The file's text: the JSON indented by two, with a final line break.
std::string command_table_text(const std::vector<core::CommandRow>& rows);

}  // namespace quor::testdata
