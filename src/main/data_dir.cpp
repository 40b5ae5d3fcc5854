#include "main/data_dir.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "core/files.hpp"
#include "core/log.hpp"

namespace quor::app {

namespace fs = std::filesystem;

namespace {

// "Exists" is "can be inspected, following links", whatever the type.
bool inspectable(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// The data directory holds memories, conversations and tokens: only its owner may enter it.
bool make_private_dir(const fs::path& p) {
  std::error_code ec;
  if (!fs::create_directories(p, ec) || ec) return false;
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
  return true;
}

// A folder made by an earlier version, by hand or under a wide umask may let other local users
// in to the memories, conversations and logs: it is brought to owner-only once, and the change
// is said, so the user knows why its mode moved.
void make_quor_dir_private(const fs::path& quor) {
  struct stat st {};
  if (::stat(quor.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  const mode_t mode = st.st_mode & 07777;
  if (mode == 0700) return;
  if (::chmod(quor.c_str(), 0700) != 0) return;
  char was[8];
  std::snprintf(was, sizeof was, "%04o", static_cast<unsigned>(mode));
  core::log_out(std::string("[Quor] Set ~/.quor/ to mode 0700 (was ") + was + ")");
}

}  // namespace

void ensure_quor_dir(const fs::path& home, const fs::path& quor) {
  if (home.empty() || quor.empty()) return;
  const fs::path legacy = home / ".brenx";

  if (inspectable(legacy) && !inspectable(quor)) {
    core::log_out("[Quor] Migrating data from ~/.brenx/ to ~/.quor/...");
    std::error_code ec;
    fs::rename(legacy, quor, ec);
    if (!ec) {
      core::log_out("[Quor] Migration complete: ~/.brenx/ → ~/.quor/");
      fs::permissions(quor, fs::perms::owner_all, fs::perm_options::replace, ec);
    } else {
      core::log_out("[Quor] Migration failed, creating fresh ~/.quor/");
      make_private_dir(quor);
    }
  }

  if (!inspectable(quor) && make_private_dir(quor)) core::log_out("[Quor] Created ~/.quor/");

  make_quor_dir_private(quor);

  for (const char* sub : {"training_data", "adapters", "training_logs"}) {
    const fs::path dir = quor / sub;
    if (!inspectable(dir)) make_private_dir(dir);
  }

  // A kill during a save leaves its temporary file behind; the saved file itself is whole (old or
  // new), so the leftover is only clutter. Only our own naming, and only old ones: another copy of
  // the program may be saving right now.
  if (std::size_t removed = core::remove_stale_temp_files(quor); removed > 0)
    core::log_out("[Quor] Removed " + std::to_string(removed) + " leftover temporary file(s) from ~/.quor/");
}

}  // namespace quor::app
