#include "orchestrator/policy.hpp"

#include <sys/stat.h>

#include <array>
#include <string_view>
#include <vector>

#include "core/command_check.hpp"
#include "core/home.hpp"
#include "orchestrator/internal.hpp"

namespace quor::orchestrator {

namespace fs = std::filesystem;

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Lexical normalisation: "." dropped, ".." removes the component before it (at the root it is
// dropped).
fs::path normalise(const fs::path& p) {
  std::vector<fs::path> parts;
  fs::path root = p.root_path();
  for (const auto& part : p.relative_path()) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path out = root;
  for (const auto& part : parts) out /= part;
  return out;
}

// Follows symbolic links through every existing component (dangling links included: their
// target is where a write would land), leaving the components that do not exist yet as they are.
fs::path real_path(const fs::path& absolute) {
  fs::path current = normalise(absolute);
  for (int hops = 0; hops < 40; ++hops) {
    fs::path done = current.root_path();
    bool followed = false;
    const fs::path relative = current.relative_path();
    std::vector<fs::path> parts(relative.begin(), relative.end());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      fs::path next = done / parts[i];
      std::error_code ec;
      auto st = fs::symlink_status(next, ec);
      if (ec || !fs::exists(st)) {
        // The rest does not exist: keep it lexically.
        for (std::size_t k = i; k < parts.size(); ++k) done /= parts[k];
        return done;
      }
      if (fs::is_symlink(st)) {
        fs::path target = fs::read_symlink(next, ec);
        if (ec) return current;
        fs::path resolved = target.is_absolute() ? target : done / target;
        for (std::size_t k = i + 1; k < parts.size(); ++k) resolved /= parts[k];
        current = normalise(resolved);
        followed = true;
        break;
      }
      done = next;
    }
    if (!followed) return done;
  }
  return current;  // a link loop: the write itself will fail
}

bool begins_with_components(const fs::path& p, const fs::path& prefix, fs::path& remainder) {
  auto it = p.begin();
  for (const auto& part : prefix) {
    if (part.empty()) continue;  // a trailing separator of the home path
    if (it == p.end() || *it != part) return false;
    ++it;
  }
  remainder.clear();
  for (; it != p.end(); ++it) {
    if (!it->empty()) remainder /= *it;
  }
  return true;
}

}  // namespace

std::optional<std::string> is_command_safe(const std::string& command) {
  if (auto refusal = core::check_shell_line(command)) return core::policy_refusal_text(*refusal);
  return std::nullopt;
}

core::Result<fs::path> resolve_write_target(const std::string& path, const fs::path& home) {
  if (home.empty()) return core::fail("Cannot determine home directory");
  auto expanded = core::expand_home(path, home, core::LoneTilde::AsIs);
  if (!expanded) return core::fail("Cannot determine home directory");
  fs::path resolved = std::move(*expanded);
  if (resolved.is_relative()) {
    auto cwd = detail::current_dir();
    resolved = (cwd ? *cwd : home) / resolved;
  }
  return real_path(resolved);
}

std::optional<std::string> is_path_safe_for_write(const std::string& path, const fs::path& home) {
  if (home.empty()) return std::string("Cannot determine home directory");
  auto target = resolve_write_target(path, home);
  if (!target) return target.error();

  // The home directory itself may sit behind a link (e.g. /home -> /data/home).
  fs::path real_home = real_path(home);
  fs::path remainder;
  if (!begins_with_components(*target, real_home, remainder)) {
    return "Blocked: path '" + path + "' is outside home directory";
  }

  static constexpr std::array<std::string_view, 10> kAllowedHidden = {
      ".quor", ".venv", ".ollama", ".config", ".rustup", ".npm", ".cache", ".local", ".cargo", ".pyenv",
  };
  auto first = remainder.begin();
  if (first != remainder.end()) {
    std::string name = first->string();
    if (!name.empty() && name[0] == '.') {
      bool allowed = false;
      for (auto a : kAllowedHidden) allowed = allowed || name == a;
      if (!allowed) return "Blocked: cannot write to '" + name + "' (sensitive hidden directory)";
    }
  }

  // A hard link is the same file under a second name, perhaps outside home: writing it through the
  // name inside home would change the outside file that the check above is there to protect.
  struct stat st {};
  if (::lstat(target->c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_nlink > 1) {
    return "Blocked: path '" + path + "' has other hard links (it may be a file outside home directory)";
  }

  std::string rest = remainder.generic_string();
  for (std::string_view s : {".ssh/", ".gnupg/", ".aws/credentials", ".netrc", ".env"}) {
    if (contains(rest, s)) return "Blocked: cannot write to sensitive path '" + std::string(s) + "'";
  }
  return std::nullopt;
}

}  // namespace quor::orchestrator
