#include "relay/commands.hpp"

#include "orchestrator/tool_commands.hpp"
#include "relay/fingerprint.hpp"
#include "relay/state.hpp"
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

}  // namespace

// What the status command answers, keys in ascending order.
struct RelayStatus {
  bool connected = false;
  std::string device_id;
  bool enabled = false;
  std::string server_url;
};
QUOR_RECORD_FORM(RelayStatus, core::field("connected", &R::connected), core::field("deviceId", &R::device_id),
                 core::field("enabled", &R::enabled), core::field("serverUrl", &R::server_url))

std::vector<core::CommandRow> relay_commands(std::shared_ptr<FallbackFingerprint> fallback) {
  using namespace core;
  const auto A = Mode::Async;
  return {
      command("relay_configure", A,
              params(state<SharedRelayState>("RelayState"), opt_text("jwt"), opt_boolean("enabled"),
                     opt_text("device_id")),
              [](SharedRelayState& relay, MaybeText jwt, std::optional<bool> enabled,
                 MaybeText device_id) -> Result<std::string> {
                // Only the fields given change; the open connection notices a switch-off itself.
                QUOR_TRY(relay.with([&](RelayState& s) {
                  if (jwt) s.jwt = std::move(*jwt);
                  if (enabled) s.enabled = *enabled;
                  if (device_id) s.device_id = std::move(*device_id);
                }));
                return std::string("Relay configured");
              }),
      command("relay_status", A, params(state<SharedRelayState>("RelayState")),
              [](SharedRelayState& relay) -> Result<RelayStatus> {
                return relay.with([](RelayState& s) {
                  return RelayStatus{s.connected, s.device_id, s.enabled, s.server_url};
                });
              }),
      // A fresh reading, not the state's value; no lock is taken while system_profiler runs.
      command("relay_get_fingerprint", A, [fallback] { return get_device_fingerprint(*fallback); }),
  };
}

// Run leniently (core::run_row_lenient): keys as written here, a member of the wrong type absent,
// so every parameter is optional and its default is the body's.
const std::vector<core::CommandRow>& remote_commands() {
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

}  // namespace quor::relay
