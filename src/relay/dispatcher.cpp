#include "relay/dispatcher.hpp"

#include <map>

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

// The frame's members. `args` that is not an object has no members at all.
class Args {
 public:
  explicit Args(const json& args) : args_(args) {}

  std::optional<std::string> opt_text(const char* key) const {
    const json* v = member(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }
  std::string text(const char* key, const char* fallback) const { return opt_text(key).value_or(fallback); }

  // A JSON integer from 0 to 2^64-1, passed on as its low 32 bits; anything else is absent.
  std::optional<std::uint32_t> opt_count(const char* key) const {
    const json* v = member(key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v->get<std::int64_t>());
    return std::nullopt;
  }
  std::uint32_t count(const char* key, std::uint32_t fallback) const { return opt_count(key).value_or(fallback); }

 private:
  const json* member(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }
  const json& args_;
};

using Output = core::Result<ordered_json>;

template <class T>
Output as_output(core::Result<T> r) {
  if (!r) return core::fail(std::move(r.error()));
  return ordered_json(std::move(*r));
}

Output as_list(core::Result<std::vector<scripts::IMessage>> r) {
  if (!r) return core::fail(std::move(r.error()));
  return scripts::to_json(*r);
}

Output screen(const DispatchDeps& deps, const Args& a) {
  if (!deps.screen_capture) return core::fail(kScreenCaptureUnavailable);
  return as_output(deps.screen_capture(a.opt_count("scale_width")));
}

using Handler = std::function<Output(const DispatchDeps&, const Args&)>;

const std::map<std::string, Handler>& table() {
  using namespace scripts;
  static const std::map<std::string, Handler> rows = {
      {"notify", [](auto&, const Args& a) { return as_output(notify(a.text("title", "Quor"), a.text("body", ""))); }},
      {"weather", [](auto&, const Args& a) { return as_output(weather(a.opt_text("location"))); }},
      {"notes_list", [](auto&, const Args& a) { return as_output(notes_list(a.opt_count("limit"))); }},
      {"disk_space", [](auto&, const Args&) { return as_output(disk_space()); }},
      {"screenshot", screen},
      {"screen_capture", screen},
      {"wifi_status", [](auto&, const Args&) { return Output(ordered_json(wifi_status())); }},
      {"imessage_read",
       [](auto&, const Args& a) { return as_list(imessage_read(a.opt_text("from"), a.opt_count("limit"))); }},
      {"imessage_send",
       [](auto&, const Args& a) { return as_output(imessage_send(a.text("to", ""), a.text("message", ""))); }},
      {"system_battery", [](auto&, const Args&) { return as_output(system_battery()); }},
      {"clipboard_read", [](auto&, const Args&) { return as_output(clipboard_read()); }},
      {"calendar_today", [](auto&, const Args&) { return as_output(calendar_today()); }},
      {"tool_read_file",
       [](auto&, const Args& a) { return as_output(orchestrator::tool_read_file(a.text("path", ""))); }},
      {"clipboard_write", [](auto&, const Args& a) { return as_output(clipboard_write(a.text("text", ""))); }},
      {"reminders_today", [](auto&, const Args&) { return as_output(reminders_today()); }},
      {"spotify_control", [](auto&, const Args& a) { return as_output(spotify_control(a.text("action", "toggle"))); }},
      {"tool_list_files",
       [](auto&, const Args& a) { return as_output(orchestrator::tool_list_files(a.opt_text("directory"))); }},
      {"get_system_info",
       [](const DispatchDeps& d, const Args&) -> Output {
         if (!d.system_info) return core::fail("System information is unavailable");
         return d.system_info();
       }},
      {"ollama_generate",
       [](const DispatchDeps& d, const Args& a) {
         return as_output(ollama_generate(d.inference, a.text("model", "gemma3:4b"), a.text("system", ""),
                                          a.text("prompt", ""), d.generate_timeout));
       }},
      {"tool_run_command",
       [](auto&, const Args& a) { return as_output(orchestrator::tool_run_command(a.text("command", ""))); }},
      {"system_volume_get", [](auto&, const Args&) { return as_output(system_volume_get()); }},
      {"system_volume_set", [](auto&, const Args& a) { return as_output(system_volume_set(a.count("level", 50))); }},
      {"list_running_apps", [](auto&, const Args&) { return Output(ordered_json(list_running_apps())); }},
      {"script_applescript", [](auto&, const Args& a) { return as_output(script_applescript(a.text("code", ""))); }},
      {"spotify_now_playing", [](auto&, const Args&) { return Output(ordered_json(spotify_now_playing())); }},
  };
  return rows;
}

}  // namespace

core::Result<ordered_json> dispatch_command(const DispatchDeps& deps, const std::string& name, const json& args) {
  auto found = table().find(name);
  if (found == table().end()) return core::fail("Unknown command: " + name);
  return found->second(deps, Args(args));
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
