#include "core/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quor::core {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  // HOME unset or empty: fall back to the account record.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::filesystem::path data_dir_in(const std::filesystem::path& home) {
  if (home.empty()) return {};
  return home / ".quor";
}

std::optional<std::filesystem::path> expand_home(const std::string& path, const std::filesystem::path& home,
                                                 LoneTilde lone) {
  const bool needs_home = (path == "~" && lone == LoneTilde::Home) || path.rfind("~/", 0) == 0;
  if (!needs_home) return std::filesystem::path(path);
  if (home.empty()) return std::nullopt;
  if (path == "~") return home;
  return home / path.substr(2);
}

}  // namespace quor::core
