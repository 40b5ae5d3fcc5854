#include "scripts/commands.hpp"

#include <memory>

#include "scripts/images.hpp"
#include "scripts/media.hpp"
#include "scripts/messages.hpp"
#include "scripts/organizer.hpp"
#include "scripts/runner.hpp"
#include "scripts/speech.hpp"
#include "scripts/system_control.hpp"
#include "scripts/system_status.hpp"

namespace quor::scripts {

std::vector<core::CommandRow> scripts_commands(const std::filesystem::path& home,
                                               std::chrono::milliseconds script_timeout) {
  using namespace core;
  using Text = std::string;
  using MaybeText = std::optional<std::string>;
  const auto A = Mode::Async;
  // The keep-awake processes this table's rows started, shared by the start and stop rows only.
  auto caffeinates = std::make_shared<StartedCaffeinates>();
  return {
      command("notify", A, params(text("title"), text("body")), [](Text title, Text body) { return notify(title, body); }),
      command("script_applescript", A, params(text("code")),
              [script_timeout](Text code) { return script_applescript(code, script_timeout); }),
      command("script_jxa", A, params(text("code")), [script_timeout](Text code) { return script_jxa(code, script_timeout); }),

      command("notes_list", A, params(opt_u32("limit")), [](std::optional<std::uint32_t> limit) { return notes_list(limit); }),
      command("notes_create", A, params(text("title"), text("body")),
              [](Text title, Text body) { return notes_create(title, body); }),
      command("calendar_today", A, [] { return calendar_today(); }),
      command("calendar_create_event", A,
              params(text("title"), text("start_date"), text("end_date"), opt_text("calendar_name")),
              [](Text title, Text start_date, Text end_date, MaybeText calendar_name) {
                return calendar_create_event(title, start_date, end_date, calendar_name);
              }),
      command("reminders_today", A, [] { return reminders_today(); }),
      command("reminders_create", A, params(text("title"), opt_text("notes")),
              [](Text title, MaybeText notes) { return reminders_create(title, notes); }),

      command("imessage_read", A, params(opt_text("from"), opt_u32("limit")),
              [home](MaybeText from, std::optional<std::uint32_t> limit) { return imessage_read(from, limit, home); }),
      command("imessage_send", A, params(text("to"), text("message")),
              [](Text to, Text message) { return imessage_send(to, message); }),
      command("whatsapp_send", A, params(text("to"), text("message")),
              [](Text to, Text message) { return whatsapp_send(to, message); }),
      command("whatsapp_read", A, [] { return whatsapp_read(); }),

      command("spotify_control", A, params(text("action")), [](Text action) { return spotify_control(action); }),
      command("spotify_now_playing", A, [] { return spotify_now_playing(); }),
      command("spotify_play_search", A, params(text("query")), [](Text query) { return spotify_play_search(query); }),
      command("finder_trash", A, params(text("path")), [](Text path) { return finder_trash(path); }),
      command("finder_reveal", A, params(text("path")), [](Text path) { return finder_reveal(path); }),
      command("open_app", A, params(text("name")), [](Text name) { return open_app(name); }),
      command("open_url", A, params(text("url")), [](Text url) { return open_url(url); }),
      command("weather", A, params(opt_text("location")), [](MaybeText location) { return weather(location); }),
      command("spotlight_search", A, params(text("query"), opt_text("folder")),
              [](Text query, MaybeText folder) { return spotlight_search(query, folder); }),

      command("clipboard_read", A, [] { return clipboard_read(); }),
      command("clipboard_write", A, params(text("text")), [](Text text) { return clipboard_write(text); }),
      command("system_battery", A, [] { return system_battery(); }),
      command("disk_space", A, [] { return disk_space(); }),
      command("wifi_status", A, [] { return wifi_status(); }),
      command("list_running_apps", A, [] { return list_running_apps(); }),
      command("system_volume_get", A, [] { return system_volume_get(); }),
      command("system_volume_set", A, params(u32("level")), [](std::uint32_t level) { return system_volume_set(level); }),
      command("top_processes", A, params(opt_u32("count")),
              [](std::optional<std::uint32_t> count) { return top_processes(count); }),

      command("system_dark_mode_toggle", A, [] { return system_dark_mode_toggle(); }),
      command("system_dnd_toggle", A, [] { return system_dnd_toggle(); }),
      command("kill_app", A, params(text("name")), [](Text name) { return kill_app(name); }),
      command("caffeinate_start", A, params(opt_text("reason")),
              [caffeinates](MaybeText reason) { return caffeinate_start(reason, *caffeinates); }),
      command("caffeinate_stop", A, params(u32("pid")),
              [caffeinates](std::uint32_t pid) { return caffeinate_stop(pid, *caffeinates); }),
      command("set_timer", A, params(u64("seconds"), opt_text("label")),
              [](std::uint64_t seconds, MaybeText label) { return set_timer(seconds, label); }),

      command("speak", A, params(text("text"), opt_text("voice"), opt_text("quality")),
              [](Text text, MaybeText voice, MaybeText quality) { return speak(text, voice, quality); }),
      command("speak_voices", A, [] { return speak_voices(); }),
      command("voice_dictate", A, params(opt_u64("duration_secs")),
              [](std::optional<std::uint64_t> duration) { return voice_dictate(duration); }),

      command("image_convert", A, params(text("path"), text("format")),
              [home](Text path, Text format) { return image_convert(path, format, home); }),
      command("image_resize", A, params(text("path"), u32("width"), u32("height")),
              [home](Text path, std::uint32_t width, std::uint32_t height) {
                return image_resize(path, width, height, home);
              }),
      command("word_count", A, params(opt_text("text")), [](MaybeText text) { return word_count(text); }),
  };
}

}  // namespace quor::scripts
