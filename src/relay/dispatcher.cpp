#include "relay/dispatcher.hpp"

#include <algorithm>
#include <memory>

#include "core/http.hpp"
#include "core/json_read.hpp"
#include "orchestrator/chat.hpp"
#include "orchestrator/tool_commands.hpp"
#include "scripts/media.hpp"
#include "scripts/messages.hpp"
#include "scripts/organizer.hpp"
#include "scripts/runner.hpp"
#include "scripts/system_status.hpp"

namespace quor::relay {

namespace {

using MaybeText = std::optional<std::string>;
using MaybeCount = std::optional<std::uint32_t>;

core::Result<std::string> screen(DispatchDeps& deps, MaybeCount scale_width) {
  if (!deps.screen_capture) return core::fail(kScreenCaptureUnavailable);
  return deps.screen_capture(scale_width);
}

// Run leniently (core::run_row_lenient): keys as written here, a member of the wrong type absent,
// so every parameter is optional and its default is the body's.
const std::vector<core::CommandRow>& remote_rows() {
  using namespace core;
  using namespace scripts;
  const auto S = Mode::Sync;  // the loop's thread runs each remote command to its end
  auto deps = [] { return state<DispatchDeps>("DispatchDeps"); };
  static const std::vector<CommandRow> rows = {
      command("notify", S, params(opt_text("title"), opt_text("body")),
              [](MaybeText title, MaybeText body) { return notify(title.value_or("Quor"), body.value_or("")); }),
      command("weather", S, params(opt_text("location")), [](MaybeText location) { return weather(location); }),
      command("notes_list", S, params(opt_u32("limit")), [](MaybeCount limit) { return notes_list(limit); }),
      command("disk_space", S, [] { return disk_space(); }),
      command("screenshot", S, params(deps(), opt_u32("scale_width")), screen),
      command("screen_capture", S, params(deps(), opt_u32("scale_width")), screen),
      command("wifi_status", S, [] { return wifi_status(); }),
      command("imessage_read", S, params(deps(), opt_text("from"), opt_u32("limit")),
              [](DispatchDeps& d, MaybeText from, MaybeCount limit) { return imessage_read(from, limit, d.home); }),
      command("imessage_send", S, params(opt_text("to"), opt_text("message")),
              [](MaybeText to, MaybeText message) { return imessage_send(to.value_or(""), message.value_or("")); }),
      command("system_battery", S, [] { return system_battery(); }),
      command("clipboard_read", S, [] { return clipboard_read(); }),
      command("calendar_today", S, [] { return calendar_today(); }),
      command("tool_read_file", S, params(deps(), opt_text("path")),
              [](DispatchDeps& d, MaybeText path) { return orchestrator::tool_read_file(path.value_or(""), d.home); }),
      command("clipboard_write", S, params(opt_text("text")),
              [](MaybeText text) { return clipboard_write(text.value_or("")); }),
      command("reminders_today", S, [] { return reminders_today(); }),
      command("spotify_control", S, params(opt_text("action")),
              [](MaybeText action) { return spotify_control(action.value_or("toggle")); }),
      command("tool_list_files", S, params(deps(), opt_text("directory")),
              [](DispatchDeps& d, MaybeText directory) { return orchestrator::tool_list_files(directory, d.home); }),
      command("get_system_info", S, params(deps()),
              [](DispatchDeps& d) -> CommandResult {
                if (!d.system_info) return fail("System information is unavailable");
                return d.system_info();
              }),
      command("ollama_generate", S, params(deps(), opt_text("model"), opt_text("system"), opt_text("prompt")),
              [](DispatchDeps& d, MaybeText model, MaybeText system, MaybeText prompt) {
                return ollama_generate(d.inference, model.value_or("gemma3:4b"), system.value_or(""),
                                       prompt.value_or(""), d.generate_timeout);
              }),
      command("tool_run_command", S, params(opt_text("command")),
              [](MaybeText line) { return orchestrator::tool_run_command(line.value_or("")); }),
      command("system_volume_get", S, [] { return system_volume_get(); }),
      command("system_volume_set", S, params(opt_u32("level")),
              [](MaybeCount level) { return system_volume_set(level.value_or(50)); }),
      command("list_running_apps", S, [] { return list_running_apps(); }),
      command("script_applescript", S, params(opt_text("code")),
              [](MaybeText code) { return script_applescript(code.value_or("")); }),
      command("spotify_now_playing", S, [] { return spotify_now_playing(); }),
  };
  return rows;
}

}  // namespace

core::Result<ordered_json> dispatch_command(const DispatchDeps& deps, const std::string& name, const json& args) {
  const auto& rows = remote_rows();
  auto row = std::find_if(rows.begin(), rows.end(), [&](const core::CommandRow& r) { return r.name == name; });
  if (row == rows.end()) return core::fail("Unknown command: " + name);
  core::StateRegistry states;
  states.add(std::make_shared<DispatchDeps>(deps));
  json taken = args;  // the rows move their values out
  auto answered = core::run_row_lenient(*row, &taken, states);
  if (!answered) return core::fail(std::move(answered.error()));
  return answered->tree();
}

core::Result<json> ollama_generate(const core::InferenceServer& server, const std::string& model,
                                   const std::string& system, const std::string& prompt,
                                   std::chrono::milliseconds timeout) {
  json body = {{"model", model}, {"system", system}, {"prompt", prompt}, {"stream", false}};
  auto sent = core::http_post_json(server.base_url() + "/api/generate",
                                   body.dump(-1, ' ', false, json::error_handler_t::replace), timeout);
  if (!sent) return core::fail("Ollama request failed: " + sent.error().message);
  if (sent->status < 200 || sent->status > 299)
    return core::fail("Ollama error " + orchestrator::status_with_reason(sent->status) + ": " + sent->body);
  auto parsed = core::parse_json(sent->body);
  if (!parsed) return core::fail("Ollama parse error: " + parsed.error());
  return std::move(*parsed);
}

}  // namespace quor::relay
