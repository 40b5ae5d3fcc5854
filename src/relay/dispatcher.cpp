#include "relay/dispatcher.hpp"

#include <algorithm>
#include <memory>

namespace quor::relay {

core::Result<ordered_json> dispatch_command(const DispatchDeps& deps, const std::string& name, const json& args) {
  const auto& rows = remote_commands();
  auto row = std::find_if(rows.begin(), rows.end(), [&](const core::CommandRow& r) { return r.name == name; });
  if (row == rows.end()) return core::fail("Unknown command: " + name);
  core::StateRegistry states;
  states.add(std::make_shared<DispatchDeps>(deps));
  json taken = args;  // the rows move their values out
  return QUOR_TRY(core::run_row_lenient(*row, &taken, states)).tree();
}

}  // namespace quor::relay
