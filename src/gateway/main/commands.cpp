#include "gateway/main/commands.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "core/process.hpp"
#include "core/quoting.hpp"
#include "core/record_form.hpp"
#include "core/text.hpp"

namespace quor::gateway {

namespace {

// What the gateway tells of itself: a fixed form beside the host's name.
struct GatewaySystemInfo {
  bool gateway = true;
  std::string hostname;
  std::string os = "macOS";
  std::string version = "0.2.0";
};

QUOR_RECORD_FORM(GatewaySystemInfo, core::field("gateway", &R::gateway), core::field("hostname", &R::hostname),
                 core::field("os", &R::os), core::field("version", &R::version))

// What a child may print before the rest is dropped: far above any answer the table gives (a
// screenshot's Base64 text is a few MiB), low enough that a runaway line cannot fill the memory.
constexpr std::size_t kMaxChildOutput = std::size_t{256} << 20;

core::Result<std::string> run_program(std::vector<std::string> argv, std::shared_ptr<core::ProcessCancel> cancel = nullptr) {
  core::ProcessOptions options;
  options.argv = std::move(argv);
  options.cancel = std::move(cancel);
  options.stdin_data = std::string();
  options.max_output = kMaxChildOutput;
  const core::ProcessOutput out = QUOR_TRY(core::run_process(options));
  if (out.success()) return out.stdout_trimmed();
  return core::fail(out.failure_text());
}

// ---------------------------------------------------------------------------------------------
// Rows: each names its parameters once, with key and default, and its body receives them typed.
// Arguments are lenient by design: a missing member, one of another JSON type, or `args` that is
// not an object gives the default; nothing is refused.

// The member `key` of `args`: nothing when `args` is not an object or has no such member.
const json* member(const json& args, const std::string& key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

struct MaybeText {
  std::string key;
  std::optional<std::string> read(const json& args) const {
    const json* value = member(args, key);
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
  }
};

struct Text {
  std::string key;
  std::string fallback;
  std::string read(const json& args) const { return MaybeText{key}.read(args).value_or(fallback); }
};

// A count written as a plain non-negative integer; a string, a negative number, a fraction or an
// exponent gives the default.
struct Count {
  std::string key;
  std::uint64_t fallback;
  std::uint64_t read(const json& args) const {
    const json* value = member(args, key);
    if (value && value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value && value->is_number_integer() && value->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return fallback;
  }
};

// What a row's body runs with: the settings, and the cancel that ends its child when the caller
// has gone.
struct Context {
  const CommandSettings& settings;
  const std::shared_ptr<core::ProcessCancel>& cancel;
  core::Result<std::string> shell(const std::string& line) const { return run_program({"sh", "-c", line}, cancel); }
  core::Result<std::string> applescript(const std::string& script) const {
    return run_program({"osascript", "-e", script}, cancel);
  }
};

using Run = std::function<core::Result<ordered_json>(const json&, const Context&)>;

struct Row {
  std::string name;
  Run run;
};

core::Result<ordered_json> to_answer(core::Result<std::string> text) {
  return ordered_json(QUOR_TRY(std::move(text)));
}
core::Result<ordered_json> to_answer(ordered_json value) { return value; }

template <class... P, class F>
Row row(std::string name, std::tuple<P...> params, F body) {
  return {std::move(name), [params = std::move(params), body = std::move(body)](const json& args, const Context& context) {
            return std::apply([&](const P&... p) { return to_answer(body(context, p.read(args)...)); }, params);
          }};
}

template <class... P>
std::tuple<P...> params(P... p) {
  return {std::move(p)...};
}

// The screenshot commands: a private file of our own (created 0600 with an unguessable name, so no
// other user can plant a link or read the picture), removed once its Base64 text is read.
core::Result<std::string> screenshot(const Context& c) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string path = (dir / "quor-gateway-shot-XXXXXX.jpg").string();
  int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) return core::fail(std::string("could not create the screenshot file: ") + std::strerror(errno));
  ::close(fd);
  const auto quoted = core::shell_word(path);
  core::Result<std::string> out =
      quoted ? c.shell("screencapture -x -t jpg " + *quoted + " && base64 " + *quoted) : core::fail(quoted.error());
  ::unlink(path.c_str());
  return out;
}

core::Result<std::string> conversation_script(const std::string& from, std::uint64_t limit) {
  return "tell application \"Messages\"\n"
         "set msgs to (messages of chat id \"iMessage;-;" + QUOR_TRY(core::applescript_literal(from)) +
         "\" whose date sent > (current date) - 86400)\n"
         "set output to \"\"\n"
         "repeat with m in (items 1 thru (minimum of {count of msgs, " + std::to_string(limit) + "}) of msgs)\n"
         "set output to output & (sender of m) & \": \" & (text of m) & linefeed\n"
         "end repeat\n"
         "return output\n"
         "end tell";
}

std::string database_script(std::uint64_t limit) {
  return "do shell script \"sqlite3 ~/Library/Messages/chat.db \\\"SELECT DISTINCT handle.id, message.text, "
         "datetime(message.date/1000000000+978307200,'unixepoch','localtime') FROM message JOIN handle ON "
         "message.handle_id=handle.ROWID WHERE message.is_from_me=0 AND message.text IS NOT NULL ORDER BY "
         "message.date DESC LIMIT " + std::to_string(limit) + "\\\"\"";
}

const std::vector<Row>& table() {
  using S = const Context&;
  static const std::vector<Row> rows = {
      row("shell", params(Text{"command", ""}), [](S c, const std::string& line) { return c.shell(line); }),
      row("tool_run_command", params(Text{"command", ""}), [](S c, const std::string& line) { return c.shell(line); }),
      row("script_applescript", params(Text{"code", ""}),
          [](S c, const std::string& code) { return c.applescript(code); }),
      row("notify", params(Text{"title", "Quor"}, Text{"body", ""}),
          [](S c, const std::string& title, const std::string& body) -> core::Result<std::string> {
            return c.applescript("display notification \"" + QUOR_TRY(core::applescript_literal(body)) +
                                   "\" with title \"" + QUOR_TRY(core::applescript_literal(title)) + "\"");
          }),
      // The location is percent-encoded (so it holds no quote, blank or shell character at all) and
      // curl's globbing is off (so brackets and braces are not expanded into several requests).
      row("weather", params(Text{"location", ""}),
          [](S c, const std::string& location) -> core::Result<std::string> {
            return c.shell("curl -s -g " + QUOR_TRY(core::shell_word(c.settings.weather_host + "/" +
                                                                        core::percent_encode(location) + "?format=%C+%t+%w")));
          }),
      row("screenshot", params(), [](S c) { return screenshot(c); }),
      row("screen_capture", params(), [](S c) { return screenshot(c); }),
      row("wifi_status", params(), [](S c) { return c.shell("networksetup -getairportnetwork en0"); }),
      row("system_battery", params(), [](S c) { return c.shell("pmset -g batt"); }),
      row("clipboard_read", params(), [](S c) { return c.shell("pbpaste"); }),
      // printf '%s' copies the text byte for byte; echo would add a line break and, in some shells,
      // read backslash sequences and a leading -n.
      row("clipboard_write", params(Text{"text", ""}),
          [](S c, const std::string& text) -> core::Result<std::string> {
            return c.shell("printf '%s' " + QUOR_TRY(core::shell_word(text)) + " | pbcopy");
          }),
      row("imessage_read", params(MaybeText{"from"}, Count{"limit", 10}),
          [](S c, const std::optional<std::string>& from, std::uint64_t limit) -> core::Result<std::string> {
            return c.applescript(from ? QUOR_TRY(conversation_script(*from, limit)) : database_script(limit));
          }),
      row("imessage_send", params(Text{"to", ""}, Text{"message", ""}),
          [](S c, const std::string& to, const std::string& message) -> core::Result<std::string> {
            return c.applescript("tell application \"Messages\"\nsend \"" + QUOR_TRY(core::applescript_literal(message)) +
                                   "\" to buddy \"" + QUOR_TRY(core::applescript_literal(to)) +
                                   "\" of service \"iMessage\"\nend tell");
          }),
      row("calendar_today", params(),
          [](S c) {
            return c.applescript(
                "tell application \"Calendar\"\n"
                "set today to current date\n"
                "set output to \"\"\n"
                "repeat with c in calendars\n"
                "repeat with e in (events of c whose start date >= today and start date < (today + 1 * days))\n"
                "set output to output & (summary of e) & \" at \" & time string of (start date of e) & linefeed\n"
                "end repeat\n"
                "end repeat\n"
                "return output\n"
                "end tell");
          }),
      row("spotify_now_playing", params(),
          [](S c) {
            return c.applescript("tell application \"Spotify\"\n"
                                   "return (artist of current track) & \" - \" & (name of current track)\n"
                                   "end tell");
          }),
      row("get_system_info", params(),
          [](S c) {
            auto host = c.shell("hostname");
            return core::write_record(GatewaySystemInfo{.hostname = host ? *host : std::string()});
          }),
  };
  return rows;
}

}  // namespace

core::Result<std::string> run_shell(const std::string& line) { return run_program({"sh", "-c", line}); }

// The gateway links nothing of the application, so it starts osascript itself rather than through
// the scripts module's runner.
core::Result<std::string> run_applescript(const std::string& script) { return run_program({"osascript", "-e", script}); }

core::Result<ordered_json> run_command(std::string_view name, const json& args, const CommandSettings& settings,
                                       const std::shared_ptr<core::ProcessCancel>& cancel) {
  const Context context{settings, cancel};
  for (const auto& r : table())
    if (r.name == name) return r.run(args, context);
  return core::fail("Unknown command: " + std::string(name));
}

bool has_command(std::string_view name) {
  for (const auto& r : table())
    if (r.name == name) return true;
  return false;
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& r : table()) names.push_back(r.name);
  return names;
}

}  // namespace quor::gateway
