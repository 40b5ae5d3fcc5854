#include "scripts/commands.hpp"

#include "scripts/media.hpp"
#include "scripts/messages.hpp"
#include "scripts/organizer.hpp"
#include "scripts/runner.hpp"
#include "scripts/system_status.hpp"

namespace quor::scripts {

namespace {

using core::CallContext;
using core::CommandResult;
using core::Mode;

using core::answer;

CommandResult answer(core::Result<std::vector<IMessage>> r) {
  if (!r) return core::fail(std::move(r.error()));
  // In the record's own key order.
  return to_json(*r);
}

std::string s(const CallContext& c, const char* name) { return c.arg<std::string>(name); }
std::optional<std::string> os(const CallContext& c, const char* name) { return c.opt<std::string>(name); }

}  // namespace

std::vector<core::CommandRow> scripts_commands() {
  using core::opt_text;
  using core::opt_u32;
  using core::text;
  using core::u32;
  const auto A = Mode::Async;
  return {
      {"notify", A, {text("title"), text("body")},
       [](CallContext& c) { return answer(notify(s(c, "title"), s(c, "body"))); }},
      {"script_applescript", A, {text("code")},
       [](CallContext& c) { return answer(script_applescript(s(c, "code"))); }},
      {"script_jxa", A, {text("code")}, [](CallContext& c) { return answer(script_jxa(s(c, "code"))); }},

      {"notes_list", A, {opt_u32("limit")},
       [](CallContext& c) { return answer(notes_list(c.opt<std::uint32_t>("limit"))); }},
      {"notes_create", A, {text("title"), text("body")},
       [](CallContext& c) { return answer(notes_create(s(c, "title"), s(c, "body"))); }},
      {"calendar_today", A, {}, [](CallContext&) { return answer(calendar_today()); }},
      {"calendar_create_event", A, {text("title"), text("start_date"), text("end_date"), opt_text("calendar_name")},
       [](CallContext& c) {
         return answer(calendar_create_event(s(c, "title"), s(c, "start_date"), s(c, "end_date"),
                                             os(c, "calendar_name")));
       }},
      {"reminders_today", A, {}, [](CallContext&) { return answer(reminders_today()); }},
      {"reminders_create", A, {text("title"), opt_text("notes")},
       [](CallContext& c) { return answer(reminders_create(s(c, "title"), os(c, "notes"))); }},

      {"imessage_read", A, {opt_text("from"), opt_u32("limit")},
       [](CallContext& c) { return answer(imessage_read(os(c, "from"), c.opt<std::uint32_t>("limit"))); }},
      {"imessage_send", A, {text("to"), text("message")},
       [](CallContext& c) { return answer(imessage_send(s(c, "to"), s(c, "message"))); }},
      {"whatsapp_send", A, {text("to"), text("message")},
       [](CallContext& c) { return answer(whatsapp_send(s(c, "to"), s(c, "message"))); }},
      {"whatsapp_read", A, {}, [](CallContext&) { return answer(whatsapp_read()); }},

      {"spotify_control", A, {text("action")},
       [](CallContext& c) { return answer(spotify_control(s(c, "action"))); }},
      {"spotify_now_playing", A, {}, [](CallContext&) -> CommandResult { return spotify_now_playing(); }},
      {"spotify_play_search", A, {text("query")},
       [](CallContext& c) { return answer(spotify_play_search(s(c, "query"))); }},
      {"finder_trash", A, {text("path")}, [](CallContext& c) { return answer(finder_trash(s(c, "path"))); }},
      {"finder_reveal", A, {text("path")}, [](CallContext& c) { return answer(finder_reveal(s(c, "path"))); }},
      {"open_app", A, {text("name")}, [](CallContext& c) { return answer(open_app(s(c, "name"))); }},
      {"open_url", A, {text("url")}, [](CallContext& c) { return answer(open_url(s(c, "url"))); }},
      {"weather", A, {opt_text("location")}, [](CallContext& c) { return answer(weather(os(c, "location"))); }},
      {"spotlight_search", A, {text("query"), opt_text("folder")},
       [](CallContext& c) { return answer(spotlight_search(s(c, "query"), os(c, "folder"))); }},

      {"clipboard_read", A, {}, [](CallContext&) { return answer(clipboard_read()); }},
      {"clipboard_write", A, {text("text")},
       [](CallContext& c) { return answer(clipboard_write(s(c, "text"))); }},
      {"system_battery", A, {}, [](CallContext&) { return answer(system_battery()); }},
      {"disk_space", A, {}, [](CallContext&) { return answer(disk_space()); }},
      {"wifi_status", A, {}, [](CallContext&) -> CommandResult { return wifi_status(); }},
      {"list_running_apps", A, {}, [](CallContext&) -> CommandResult { return json(list_running_apps()); }},
      {"system_volume_get", A, {}, [](CallContext&) { return answer(system_volume_get()); }},
      {"system_volume_set", A, {u32("level")},
       [](CallContext& c) { return answer(system_volume_set(c.arg<std::uint32_t>("level"))); }},
      {"top_processes", A, {opt_u32("count")},
       [](CallContext& c) { return answer(top_processes(c.opt<std::uint32_t>("count"))); }},
  };
}

}  // namespace quor::scripts
