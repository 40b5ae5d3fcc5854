#include "orchestrator/internal.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/home.hpp"
#include "core/text.hpp"

namespace quor::orchestrator::detail {

namespace fs = std::filesystem;

core::Result<fs::path> resolve_tilde(const std::string& path) {
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
    auto home = core::home_dir();
    if (!home) return core::fail("Cannot determine home directory");
    return *home / path.substr(2);
  }
  return fs::path(path);
}

core::Result<fs::path> current_dir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return core::fail(os_error(ec.value()));
  return cwd;
}

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

namespace {

// Decodes one code point; invalid bytes come back as themselves (len 1, valid false).
struct Cp {
  char32_t cp;
  std::size_t len;
  bool valid;
};

Cp decode(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1, true};
  std::size_t need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (need == 0 || c > 0xF4 || i + need >= s.size()) return {c, 1, false};
  char32_t cp = c & (0x3F >> need);
  for (std::size_t k = 1; k <= need; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {c, 1, false};
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  return {cp, need + 1, true};
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

bool is_space(char32_t c) { return core::is_unicode_white_space(c); }

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < text.size();) {
    Cp c = decode(text, i);
    if (!c.valid) {
      out += text[i];
    } else if (c.cp < 0x80) {
      out += static_cast<char>(c.cp >= 'A' && c.cp <= 'Z' ? c.cp + 32 : c.cp);
    } else if (loc != static_cast<locale_t>(0)) {
      encode(static_cast<char32_t>(towlower_l(static_cast<wint_t>(c.cp), loc)), out);
    } else {
      out.append(text.substr(i, c.len));
    }
    i += c.len;
  }
  return out;
}

std::string first_word(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    Cp c = decode(text, i);
    if (!(c.valid && is_space(c.cp))) break;
    i += c.len;
  }
  std::size_t start = i;
  while (i < text.size()) {
    Cp c = decode(text, i);
    if (c.valid && is_space(c.cp)) break;
    i += c.len;
  }
  return std::string(text.substr(start, i - start));
}

core::Result<std::string> read_utf8_file(const fs::path& p) {
  // O_NONBLOCK so a FIFO cannot hold the open; the flag is irrelevant for regular files.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return core::fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return core::fail(os_error(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return core::fail(os_error(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return core::fail("not a regular file");
  }
  auto read = core::read_fd(fd);
  if (!read) return core::fail(read.error());
  std::string data = std::move(*read);
  if (!core::is_valid_utf8(data)) {
    return core::fail("stream did not contain valid UTF-8");
  }
  return data;
}

core::Status write_whole_file(const fs::path& p, std::string_view content) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return core::fail(os_error(errno));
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
