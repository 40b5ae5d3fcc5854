#include "orchestrator/internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/home.hpp"
#include "core/text.hpp"

namespace quor::orchestrator::detail {

namespace fs = std::filesystem;

core::Result<fs::path> resolve_tilde(const std::string& path, const fs::path& home) {
  auto expanded = core::expand_home(path, home, core::LoneTilde::AsIs);
  if (!expanded) return core::fail("Cannot determine home directory");
  return std::move(*expanded);
}

core::Result<fs::path> current_dir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return core::fail(os_error(ec.value()));
  return cwd;
}

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

core::Status write_whole_file(const fs::path& p, std::string_view content) {
  // The target is opened as a write in place would open it, so what cannot be written there (a
  // directory, a file we may not write, a FIFO without a reader: O_NONBLOCK never waits for one)
  // is refused with the system's own text before anything is written.
  int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return core::fail("not a regular file");
  } else if (errno != ENOENT) {
    return core::fail(os_error(errno));
  }
  // The new content goes to a file beside the target and is renamed over it once it is on disk:
  // a crash mid-write leaves the old content or the new, never a file cut short. A link is written
  // through to its target and stays; the target keeps its mode.
  return core::replace_file(p, content, 0644);
}

std::string cap_bytes(const std::string& text, std::size_t max_bytes, const std::string& note) {
  if (text.size() <= max_bytes) return text;
  std::string out(core::utf8_prefix(text, max_bytes));
  out += note;
  return out;
}

}  // namespace quor::orchestrator::detail
