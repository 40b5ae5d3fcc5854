#pragma once
// Spotify, the Finder, applications, addresses, the weather service and Spotlight.
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"

namespace quor::scripts {

// play/resume, pause, toggle, next/skip, prev/previous; answers "Spotify: {action}".
core::Result<std::string> spotify_control(const std::string& action);
// {"track": ...}: the playing track, "paused" or "not running"; never fails.
struct NowPlaying {
  std::string track;  // "name — artist [album]", "paused" or "not running"
};
QUOR_RECORD_FORM(NowPlaying, core::field("track", &R::track))
NowPlaying spotify_now_playing();
core::Result<std::string> spotify_play_search(const std::string& query);

core::Result<std::string> finder_trash(const std::string& path);
core::Result<std::string> finder_reveal(const std::string& path);
core::Result<std::string> open_app(const std::string& name);
core::Result<std::string> open_url(const std::string& url);

// The weather service's address (scheme and host, no trailing slash); a setting.
inline constexpr const char* kDefaultWeatherBase = "https://wttr.in";
// One line of weather text for `location` (or the caller's own place); a failed request answers
// the empty text.
core::Result<std::string> weather(const std::optional<std::string>& location,
                                  const std::string& base_url = kDefaultWeatherBase);

// Up to 30 paths Spotlight finds for `query`, optionally only inside `folder`.
core::Result<std::string> spotlight_search(const std::string& query, const std::optional<std::string>& folder);

}  // namespace quor::scripts
