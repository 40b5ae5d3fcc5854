#include "scripts/media.hpp"

#include <chrono>

#include "core/http.hpp"
#include "core/quoting.hpp"
#include "core/text.hpp"
#include "scripts/runner.hpp"
#include "scripts/runner_internal.hpp"

namespace quor::scripts {

namespace {

// `open` reports nothing useful on success; a failure is its standard error, or its status when
// it printed none.
std::string open_failure(const core::ProcessOutput& out) {
  std::string cause = out.stderr_trimmed();
  if (cause.empty()) cause = "open exited with status " + std::to_string(out.exit_code);
  return cause;
}

// Runs `open` and answers `done` when it succeeded; `prefix` goes before any failure.
core::Result<std::string> run_open(std::vector<std::string> argv, const std::string& prefix, std::string done) {
  argv.insert(argv.begin(), "open");
  auto out = detail::run_program(std::move(argv));
  if (!out) return core::fail(prefix + out.error().message);
  if (!out->success()) return core::fail(prefix + open_failure(*out));
  return done;
}

// Splits at line feeds (a carriage return before one is dropped; a final line feed adds no
// empty line) and keeps at most `max` lines.
std::vector<std::string> first_lines(const std::string& text, std::size_t max) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size() && lines.size() < max) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

core::Result<std::string> spotify_control(const std::string& action) {
  std::string command;
  if (action == "play" || action == "resume") {
    command = "play";
  } else if (action == "pause") {
    command = "pause";
  } else if (action == "toggle") {
    command = "playpause";
  } else if (action == "next" || action == "skip") {
    command = "next track";
  } else if (action == "prev" || action == "previous") {
    command = "previous track";
  } else {
    return core::fail("Unknown action: " + action + ". Use play/pause/next/previous/toggle");
  }
  QUOR_TRY_PREFIX("Spotify error: ", run_applescript("tell application \"Spotify\" to " + command));
  return "Spotify: " + action;
}

NowPlaying spotify_now_playing() {
  static const std::string script = core::join_lines({
      "",
      "if application \"Spotify\" is running then",
      "    tell application \"Spotify\"",
      "        if player state is playing then",
      "            return (name of current track) & \" \xE2\x80\x94 \" & (artist of current track) & \" [\" & (name of "
      "current album of current track) & \"]\"",
      "        else",
      "            return \"paused\"",
      "        end if",
      "    end tell",
      "else",
      "    return \"not running\"",
      "end if",
  });
  auto r = run_applescript(script);
  return NowPlaying{r ? *r : std::string("not running")};
}

core::Result<std::string> spotify_play_search(const std::string& query) {
  return run_open({"spotify:search:" + urlencoding_simple(query)}, "", "Searching Spotify for: " + query);
}

core::Result<std::string> finder_trash(const std::string& path) {
  const std::string literal = QUOR_TRY_PREFIX("Trash error: ", core::applescript_literal(path));
  QUOR_TRY_PREFIX("Trash error: ",
                  run_applescript("tell application \"Finder\" to move POSIX file \"" + literal + "\" to trash"));
  return "Moved to trash: " + path;
}

core::Result<std::string> finder_reveal(const std::string& path) {
  // "--" ends the options, so a path beginning with "-" is still a path.
  return run_open({"-R", "--", path}, "Finder reveal error: ", "Revealed " + path);
}

core::Result<std::string> open_app(const std::string& name) {
  // The name is the value of -a, never an option of its own.
  return run_open({"-a", name}, "Open app error: ", "Opened " + name);
}

core::Result<std::string> open_url(const std::string& url) {
  return run_open({"--", url}, "Open URL error: ", "Opened " + url);
}

core::Result<std::string> weather(const std::optional<std::string>& location, const std::string& base_url) {
  core::HttpRequest request;
  request.url = base_url + "/" + urlencoding_simple(location.value_or("")) + "?format=3";
  request.timeout = std::chrono::seconds(5);
  auto response = core::http_send(request);
  // Like a silent transfer: a failed or timed-out request answers nothing rather than an error.
  if (!response) return std::string();
  return core::trim(core::utf8_lossy(response->body));
}

core::Result<std::string> spotlight_search(const std::string& query, const std::optional<std::string>& folder) {
  // mdfind reads its arguments its own way and has no "--" to end the options: a query beginning
  // with "-" would be taken as one, so it is refused.
  if (query.starts_with('-')) return core::fail("Spotlight error: a query cannot begin with \"-\"");
  std::vector<std::string> argv{"mdfind"};
  if (folder) {
    argv.push_back("-onlyin");
    argv.push_back(*folder);
  }
  argv.push_back(query);
  const core::ProcessOutput out = QUOR_TRY_PREFIX("Spotlight error: ", detail::run_program(std::move(argv)));
  return core::join_lines(first_lines(out.stdout_text(), 30));
}

}  // namespace quor::scripts
