#pragma once
// The command table as the page sees it, printed twice from the same rows: as JSON (each command's
// mode and the keys it reads, with their types) for the page's tests, and as a TypeScript
// declaration the page's command client is typed by, so a renamed key or command fails the page's
// type check; the declaration lists the events the page listens to beside them. Injected values (states, the window, the application) are no keys and are left out.
#include <string>
#include <vector>

#include "core/command.hpp"
#include "core/event.hpp"

namespace quor::testdata {

// "text", "u32", "text_list", "record:BackgroundTask", "state:TaskRunner", ...
std::string param_type_name(const core::Param& param);

// {"<name>": {"mode": "sync" | "async", "params": [{"key", "type", "optional"}, ...]}, ...},
// names in order, parameters in declared order.
ordered_json command_table_json(const std::vector<core::CommandRow>& rows);

// The file's text: the JSON indented by two, with a final line break.
std::string command_table_text(const std::vector<core::CommandRow>& rows);

// The TypeScript type of one key's value: "string", "number", "string[]", "unknown", ...
std::string param_ts_type(const core::Param& param);

// ui/src/lib/commandTypes.ts: `interface CommandArgs` with one member per command (names sorted,
// keys in declared order; an optional key may be left out or sent as null) and `CommandName`,
// what each answers (`CommandAnswers`), and each event's payload (`EventPayloads`, names sorted)
// and `EventName`; the records they name are declared once.
std::string command_types_text(const std::vector<core::CommandRow>& rows,
                               const std::vector<core::EventRow>& events = {});

}  // namespace quor::testdata
