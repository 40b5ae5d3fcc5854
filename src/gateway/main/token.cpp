#include "gateway/main/token.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/files.hpp"
#include "core/home.hpp"
#include "core/text.hpp"

namespace quor::gateway {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinTokenBytes = 16;

bool fill_random(unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Writes the token owner-only: the temporary file is created 0600 (whatever the old file's mode
// was), so the token is never readable by others, not even for a moment; the rename makes the
// file appear whole.
void write_token_file(const fs::path& dir, const fs::path& file, const std::string& token) {
  unsigned char salt[6];
  std::string temp_name = ".gateway.token.tmp-" + std::to_string(::getpid()) + "-";
  if (fill_random(salt, sizeof salt)) {
    static const char* hex = "0123456789abcdef";
    for (unsigned char b : salt) {
      temp_name += hex[b >> 4];
      temp_name += hex[b & 15];
    }
  }
  const fs::path temp = dir / temp_name;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = ::fchmod(fd, 0600) == 0;  // the umask cannot widen it, but a narrower one must not lock us out
  std::size_t written = 0;
  while (ok && written < token.size()) {
    ssize_t n = ::write(fd, token.data() + written, token.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

// The token file's text when it is a regular file of its own. Read through a descriptor that
// refuses a link, so the mode narrowed is the mode of the file read. A link is never followed: a
// token kept in a file someone else may read (where the link points) is no secret, and the caller
// then writes a new one in the link's place.
std::optional<std::string> read_own_token_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  auto text = core::read_fd(fd, core::kSmallFileLimit);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::string new_token() {
  unsigned char bytes[16];
  if (!fill_random(bytes, sizeof bytes)) {
    // getrandom only fails on kernels without it; the device is the same source.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    std::size_t done = 0;
    while (fd >= 0 && done < sizeof bytes) {
      ssize_t n = ::read(fd, bytes + done, sizeof bytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    if (done < sizeof bytes) std::abort();  // no secure randomness: never hand out a guessable token
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string load_or_create_token(const std::optional<fs::path>& home) {
  if (!home || home->empty()) return new_token();
  const fs::path dir = core::data_dir_in(*home);
  const fs::path file = dir / "gateway.token";
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  if (auto text = read_own_token_file(file)) {
    *text = core::trim(*text);
    if (text->size() >= kMinTokenBytes) return std::move(*text);
  }
  std::string token = new_token();
  write_token_file(dir, file, token);
  return token;
}

std::string token_hint(std::string_view token) {
  const std::size_t chars = core::utf8_char_count(token);
  std::string head = core::utf8_take_chars(token, 4);
  // The last four characters: skip all but four, on character boundaries.
  std::size_t skip = chars > 4 ? chars - 4 : 0;
  std::size_t pos = 0;
  while (skip > 0 && pos < token.size()) {
    ++pos;
    while (pos < token.size() && (static_cast<unsigned char>(token[pos]) & 0xC0) == 0x80) ++pos;
    --skip;
  }
  return head + "..." + std::string(token.substr(pos));
}

bool same_token(std::string_view presented, std::string_view token) {
  // The length is no secret (a generated token always has 32 digits); the content is.
  if (presented.size() != token.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff = diff | static_cast<unsigned char>(presented[i] ^ token[i]);
  return diff == 0;
}

}  // namespace quor::gateway
