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

core::Result<fs::path> resolve_tilde(const std::string& path) {
  auto expanded = core::expand_home(path, core::LoneTilde::AsIs);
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
  // O_NONBLOCK: a FIFO at the path would otherwise hold the open until a reader came. It is refused
  // on the opened descriptor (a check of the name first could be raced), before anything is written.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return core::fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return core::fail(os_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return core::fail("not a regular file");
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return core::fail(os_error(err));
  }
  std::size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return core::fail(os_error(err));
    }
    off += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return core::fail(os_error(errno));
  return {};
}

std::string cap_bytes(const std::string& text, std::size_t max_bytes, const std::string& note) {
  if (text.size() <= max_bytes) return text;
  std::string out(core::utf8_prefix(text, max_bytes));
  out += note;
  return out;
}

}  // namespace quor::orchestrator::detail
