#include "stores/file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"

namespace quor::stores {

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  // POSIX calls rather than a stream: a directory opens as a stream and only fails on reading,
  // which a stream reports as an empty file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (core::utf8_lossy(data) != data) return std::nullopt;
  return data;
}

}  // namespace quor::stores
