#pragma once
// The user's home directory: HOME when set and non-empty, else the account record. Read once, by
// the program's start-up; every component is handed the value (an empty path: there is no home).
#include <filesystem>
#include <optional>

namespace quor::core {

std::optional<std::filesystem::path> home_dir();

// The application's data folder in `home` (<home>/.quor); empty without a home. Derived once, in
// the settings main builds, and handed to every component that keeps files there.
std::filesystem::path data_dir_in(const std::filesystem::path& home);

// What a lone "~" means: the home directory, or (for callers that only ever expanded "~/") a
// relative path named "~".
enum class LoneTilde { Home, AsIs };

// Expands a leading "~/" (and a lone "~" unless told otherwise) to `home`; other paths ("~user/x"
// among them) are returned unchanged. An absolute rest replaces the home ("~//etc" is "/etc").
// Empty optional when the path needs a home and there is none (`home` empty).
std::optional<std::filesystem::path> expand_home(const std::string& path, const std::filesystem::path& home,
                                                 LoneTilde lone = LoneTilde::Home);

}  // namespace quor::core
