#include "main/app_commands.hpp"

namespace quor::app {

namespace {

core::CommandResult text_result(const core::Result<std::string>& result) {
  if (!result) return core::fail(result.error());
  return json(*result);
}

}  // namespace

std::vector<core::CommandRow> app_commands(AppSettings settings) {
  using core::Mode;
  std::vector<core::CommandRow> rows;
  rows.push_back({"check_ollama_warning", Mode::Sync, {}, [](core::CallContext&) -> core::CommandResult {
                    auto warning = check_ollama_warning();
                    return warning ? json(*warning) : json(nullptr);
                  }});
  rows.push_back({"flag_ollama_crash", Mode::Sync, {core::text("error_hint")},
                  [](core::CallContext& ctx) { return text_result(flag_ollama_crash(ctx.arg<std::string>("error_hint"))); }});
  rows.push_back({"downgrade_ollama", Mode::Async, {},
                  [inference = settings.inference](core::CallContext&) { return text_result(downgrade_ollama(inference)); }});
  rows.push_back({"restart_gateway", Mode::Async, {},
                  [gateway = settings.gateway](core::CallContext&) { return text_result(restart_gateway(gateway)); }});
  rows.push_back({"read_gateway_token", Mode::Async, {},
                  [](core::CallContext&) { return text_result(read_gateway_token()); }});
  return rows;
}

}  // namespace quor::app
