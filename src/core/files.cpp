#include "core/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <thread>

#include "core/text.hpp"

namespace quor::core {

namespace fs = std::filesystem;

namespace {

// Saves and appends under way in this process: a quitting program waits for them.
std::atomic<int> writes_in_flight{0};

struct WriteInFlight {
  WriteInFlight() { writes_in_flight.fetch_add(1, std::memory_order_acq_rel); }
  ~WriteInFlight() { writes_in_flight.fetch_sub(1, std::memory_order_acq_rel); }
  WriteInFlight(const WriteInFlight&) = delete;
  WriteInFlight& operator=(const WriteInFlight&) = delete;
};

}  // namespace

bool wait_for_writes(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (writes_in_flight.load(std::memory_order_acquire) > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Result<std::filesystem::path> running_program() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the program's own file: " + ec.message());
  return self;
}

std::string too_large_text(std::size_t max_bytes) {
  return "file is larger than " + std::to_string(max_bytes) + " bytes";
}

namespace {

// The open descriptor's status; when it cannot be had the descriptor is closed.
Result<struct stat> status_or_close(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) return st;
  int err = errno;
  ::close(fd);
  return fail(os_error_text(err));
}

// Opens `path` for reading without waiting on a FIFO, checks on the open descriptor that it is a
// regular file (checking the name first would race a swap), then clears O_NONBLOCK again.
Result<int> open_regular_for_read(const fs::path& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error_text(errno));
  const struct stat st = QUOR_TRY(status_or_close(fd));
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(os_error_text(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return fail(too_large_text(max_bytes));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Result<std::string> read_whole_file(const fs::path& path, std::size_t max_bytes) {
  const int fd = QUOR_TRY(open_regular_for_read(path, max_bytes));
  return read_fd(fd, max_bytes);
}

Result<std::string> read_text_file(const fs::path& p, std::size_t max_bytes) {
  std::string data = QUOR_TRY(read_whole_file(p, max_bytes));
  if (!is_valid_utf8(data)) {
    return fail("stream did not contain valid UTF-8");
  }
  return data;
}

namespace {

// Reads `fd` to its end, piece by piece, and closes it; `consume` may end the read with an error.
Status read_fd_in_pieces(int fd, const std::function<Status(std::string_view)>& consume) {
  char buf[65536];
  Status status;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = fail(os_error_text(errno));
      break;
    }
    if (n == 0) break;
    status = consume(std::string_view(buf, static_cast<std::size_t>(n)));
    if (!status) break;
  }
  ::close(fd);
  return status;
}

}  // namespace

Result<std::string> read_fd(int fd, std::size_t max_bytes) {
  std::string out;
  QUOR_TRY(read_fd_in_pieces(fd, [&](std::string_view piece) -> Status {
    // The size seen at open may have grown since (a file still being written, /proc files).
    if (out.size() + piece.size() > max_bytes) return fail(too_large_text(max_bytes));
    out.append(piece);
    return {};
  }));
  return out;
}

Status read_in_pieces(const fs::path& path, const std::function<void(std::string_view)>& consume) {
  const int fd = QUOR_TRY(open_regular_for_read(path, std::numeric_limits<std::size_t>::max()));
  return read_fd_in_pieces(fd, [&](std::string_view piece) -> Status {
    consume(piece);
    return {};
  });
}

namespace {

// Where the last whole character of `bytes` ends: a sequence whose lead byte says it goes on past
// the end is cut off, to be completed by the next piece.
std::size_t whole_characters(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto b = static_cast<unsigned char>(bytes[size - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    const std::size_t length = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return length > back ? size - back : size;
  }
  return size;
}

}  // namespace

Status read_text_in_pieces(const fs::path& path, const std::function<void(std::string_view)>& consume) {
  std::string carried;  // the start of a character cut at the end of the last piece
  bool valid = true;
  QUOR_TRY(read_in_pieces(path, [&](std::string_view piece) {
    if (!valid) return;
    std::string joined;
    if (!carried.empty()) {
      joined = carried;
      joined.append(piece);
      piece = joined;
    }
    const std::size_t whole = whole_characters(piece);
    const std::string_view ready = piece.substr(0, whole);
    if (!is_valid_utf8(ready)) {
      valid = false;
      return;
    }
    carried.assign(piece.substr(whole));
    if (!ready.empty()) consume(ready);
  }));
  if (!valid || !carried.empty()) return fail("stream did not contain valid UTF-8");
  return {};
}

Status read_text_lines(const fs::path& path, const std::function<void(std::string_view)>& each_line,
                       UnfinishedLine unfinished) {
  std::string partial;  // a line begun in an earlier piece
  QUOR_TRY(read_text_in_pieces(path, [&](std::string_view piece) {
    for (;;) {
      const std::size_t cut = piece.find('\n');
      if (cut == std::string_view::npos) {
        partial.append(piece);
        return;
      }
      std::string_view line = piece.substr(0, cut);
      if (!partial.empty()) {
        partial.append(line);
        line = partial;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      each_line(line);
      partial.clear();
      piece.remove_prefix(cut + 1);
    }
  }));
  if (!partial.empty() && unfinished == UnfinishedLine::Counts) each_line(partial);
  return {};
}

Result<int> open_for_append(const fs::path& path, mode_t mode) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for the other end. Read access lets
  // append_record look at the last byte.
  // O_NOFOLLOW: a link in the file's place (to a file outside the data folder, say) is never
  // written through; the data we append stays where it belongs.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, mode);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail("a link, not written through");
    return fail(os_error_text(err));
  }
  const struct stat st = QUOR_TRY(status_or_close(fd));
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

namespace {

Status write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Status append_record(int fd, std::string_view record) {
  const WriteInFlight counted;
  // Another writer appending between our look at the length and the cut-back would lose its
  // record to it: the lock keeps them out. Where the file system has no such locks the append
  // still goes out, but a failure is not cut back over what others may have written.
  int lock = 0;
  while ((lock = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  const bool locked = lock == 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  std::string joined;
  if (st.st_size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
      joined = "\n";
      joined.append(record);
      record = joined;
    }
  }
  auto written = write_all(fd, record);
  if (!written && locked && ::ftruncate(fd, st.st_size) != 0)
    return fail(written.error() + "; the file could not be cut back: " + os_error_text(errno));
  return written;
}

namespace {

constexpr std::string_view kTempMark = ".tmp-";

// "<name>.tmp-<pid>-<n>" as replace_file names its temporary files.
bool is_our_temp_name(const std::string& name) {
  auto at = name.rfind(kTempMark);
  if (at == std::string::npos || at == 0) return false;
  std::string_view rest = std::string_view(name).substr(at + kTempMark.size());
  auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i == dash) continue;
    if (rest[i] < '0' || rest[i] > '9') return false;
  }
  return true;
}

// The process that made a temporary file of our naming ("<name>.tmp-<pid>-<n>").
pid_t temp_owner(const std::string& name) {
  const std::string_view rest = std::string_view(name).substr(name.rfind(kTempMark) + kTempMark.size());
  pid_t pid = 0;
  for (char c : rest.substr(0, rest.find('-'))) {
    if (pid > 99999999) return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Whether a temporary file of our naming was left by a save that will never finish: its process
// is gone, or it has not changed for `min_age` (a process of that id may be a new one). Our own
// process's are never taken on the first ground: another thread may be saving right now.
bool is_stale_temp(const fs::path& path, const std::string& name, std::chrono::seconds min_age,
                   std::chrono::system_clock::time_point now) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const pid_t owner = temp_owner(name);
  if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) return true;
  return now - std::chrono::system_clock::from_time_t(st.st_mtime) >= min_age;
}

// Removes what earlier saves of `target` left when they were killed mid-way: each save cleans up
// after its own file, wherever the file lives (the user's folders too, not only ~/.quor).
void remove_leftovers_of(const fs::path& target) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string prefix = target.filename().string() + std::string(kTempMark);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const auto now = std::chrono::system_clock::now();
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !is_our_temp_name(name)) continue;
    if (name.rfind(kTempMark) + kTempMark.size() != prefix.size()) continue;  // "<name>.x.tmp-…" is another's
    if (is_stale_temp(entry.path(), name, std::chrono::seconds(60), now)) (void)::unlink(entry.path().c_str());
  }
}

// Where a write to `path` lands: a symbolic link is followed to its final target (a relative link
// is taken from the link's folder), so the rename replaces the target and the link stays. A chain of
// links that never ends is refused: renaming over its last link would put a file in place of a link.
Result<fs::path> write_target(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    fs::path link = fs::read_symlink(current, ec);
    if (ec) return current;
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  return fail(path.string() + ": " + os_error_text(ELOOP));
}

}  // namespace

Status replace_file(const fs::path& path, std::string_view text, mode_t mode) {
  const WriteInFlight counted;
  const fs::path target = QUOR_TRY(write_target(path));
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // What stands at the path is named with it, so the user knows which file to look at. (A missing
  // folder on the way is the open's to report below.)
  if (!exists && errno != ENOENT && errno != ENOTDIR) return fail(target.string() + ": " + os_error_text(errno));
  if (exists) {
    if (S_ISDIR(existing.st_mode)) return fail(target.string() + ": " + os_error_text(EISDIR));
    if (!S_ISREG(existing.st_mode)) return fail(target.string() + ": not a regular file");
    mode = existing.st_mode & 07777;
  }
  // One temporary name per process and thread: a thread is inside here once at a time and the
  // name is gone (renamed or removed) before it returns, so writers never share one. A file that
  // already has the name was left by a killed process whose id this one now has: it is stale.
  fs::path temp = target;
  temp += std::string(kTempMark) + std::to_string(::getpid()) + "-" +
          std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temp.c_str(), flags, mode);
  if (fd < 0 && errno == EEXIST && ::unlink(temp.c_str()) == 0) fd = ::open(temp.c_str(), flags, mode);
  if (fd < 0) return fail(os_error_text(errno));
  if (exists) {
    // The new file takes the old one's place whole: its owner (where we may give it) and its
    // permission bits, which the umask narrowed at the open.
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
      (void)::fchown(fd, existing.st_uid, existing.st_gid);  // only a privileged writer can
    (void)::fchmod(fd, mode);
  }
  if (auto written = write_all(fd, text); !written) {
    ::close(fd);
    ::unlink(temp.c_str());
    return written;
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  // The rename itself lives in the folder: flush it too, or a crash may bring back the old file.
  int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);  // best effort: the file's own data is already on disk
    ::close(dir);
  }
  remove_leftovers_of(target);
  return {};
}

std::size_t remove_stale_temp_files(const fs::path& dir, std::chrono::seconds min_age) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!is_our_temp_name(name) || !is_stale_temp(entry.path(), name, min_age, now)) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

Result<fs::path> move_aside(const fs::path& path) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  fs::path target = path;
  target += std::string(".unreadable-") + stamp;
  // Two moves within one second keep both files.
  for (int i = 1; fs::exists(fs::symlink_status(target)); ++i) {
    target = path;
    target += std::string(".unreadable-") + stamp + "-" + std::to_string(i);
  }
  if (::rename(path.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
  return target;
}

}  // namespace quor::core
