#include "updater/tar_gz.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quor::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;

struct GzCloser {
  void operator()(gzFile_s* f) const { gzclose(f); }
};

class GzReader {
 public:
  explicit GzReader(const fs::path& path) : file_(gzopen(path.c_str(), "rb")) {}
  bool open() const { return file_ != nullptr; }
  // Reads exactly n bytes; false on end of data or damage.
  bool read(void* buf, std::size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
      int got = gzread(file_.get(), p, static_cast<unsigned>(std::min<std::size_t>(n, 1 << 20)));
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  bool skip(std::uint64_t n) {
    char buf[8192];
    while (n > 0) {
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buf));
      if (!read(buf, step)) return false;
      n -= step;
    }
    return true;
  }

 private:
  std::unique_ptr<gzFile_s, GzCloser> file_;
};

std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

std::string field(const unsigned char* h, std::size_t off, std::size_t len) {
  const char* p = reinterpret_cast<const char*>(h + off);
  return std::string(p, strnlen(p, len));
}

std::optional<std::uint64_t> number(const unsigned char* h, std::size_t off, std::size_t len) {
  if (h[off] & 0x80) {  // base-256, for sizes beyond the octal field
    std::uint64_t v = h[off] & 0x7f;
    for (std::size_t i = 1; i < len; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | h[off + i];
    }
    return v;
  }
  std::uint64_t v = 0;
  bool any = false;
  for (std::size_t i = 0; i < len; ++i) {
    char c = static_cast<char>(h[off + i]);
    if (c == ' ' && !any) continue;
    if (c < '0' || c > '7') break;
    v = v * 8 + static_cast<std::uint64_t>(c - '0');
    any = true;
  }
  return v;
}

bool checksum_ok(const unsigned char* h) {
  auto stored = number(h, 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == *stored;
}

// The entry's place below the target as plain components: nothing absolute, no "..".
std::optional<std::vector<std::string>> safe_components(const std::string& name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

fs::path join(const fs::path& root, const std::vector<std::string>& parts, std::size_t count) {
  fs::path p = root;
  for (std::size_t i = 0; i < count; ++i) p /= parts[i];
  return p;
}

// Creates the entry's parent folders, refusing to pass through a link (which could lead out).
core::Status prepare_parents(const fs::path& root, const std::vector<std::string>& parts, const std::string& name) {
  for (std::size_t i = 1; i < parts.size(); ++i) {
    fs::path dir = join(root, parts, i);
    std::error_code ec;
    auto st = fs::symlink_status(dir, ec);
    if (st.type() == fs::file_type::symlink) return core::fail("the update archive writes through a link: " + name);
    if (st.type() == fs::file_type::not_found) {
      if (!fs::create_directory(dir, ec) && ec) return core::fail("cannot create " + dir.string() + ": " + ec.message());
    } else if (st.type() != fs::file_type::directory) {
      return core::fail("the update archive puts an entry below a file: " + name);
    }
  }
  return {};
}

// Makes room for a new non-folder entry at `path`.
core::Status clear_place(const fs::path& path, const std::string& name) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (st.type() == fs::file_type::directory) return core::fail("the update archive replaces a folder: " + name);
  if (st.type() != fs::file_type::not_found) fs::remove(path, ec);
  return {};
}

// A link target is acceptable when, read from the link's own folder, it stays below the root.
bool link_stays_inside(const std::vector<std::string>& entry, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  long depth = static_cast<long>(entry.size()) - 1;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    std::string part = target.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

void apply_pax(const std::string& data, std::string& path, std::string& linkpath, std::optional<std::uint64_t>& size) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t space = data.find(' ', pos);
    if (space == std::string::npos) break;
    std::size_t len = 0;
    try {
      len = std::stoul(data.substr(pos, space - pos));
    } catch (...) {
      break;
    }
    if (len == 0 || pos + len > data.size()) break;
    std::string record = data.substr(space + 1, pos + len - space - 2);  // without the newline
    std::size_t eq = record.find('=');
    if (eq != std::string::npos) {
      std::string key = record.substr(0, eq), value = record.substr(eq + 1);
      if (key == "path") path = value;
      if (key == "linkpath") linkpath = value;
      if (key == "size") {
        try {
          size = std::stoull(value);
        } catch (...) {
        }
      }
    }
    pos += len;
  }
}

// One member of the archive, its long-name and pax records already applied.
struct Entry {
  std::string name;
  std::string link;
  char type = '0';
  std::uint64_t size = 0;
  std::uint64_t mode = 0644;
};

// What reading the next header found: an entry, the end-of-archive block, or damage.
enum class HeaderStep { Entry, End, Damaged };

// Reads headers until one names a member, applying the GNU long-name and pax records before it.
HeaderStep next_entry(GzReader& in, Entry& entry) {
  std::string long_name, long_link;
  std::optional<std::uint64_t> pax_size;
  unsigned char h[kBlock];
  while (true) {
    if (!in.read(h, kBlock)) return HeaderStep::Damaged;
    bool zero = true;
    for (unsigned char c : h) zero = zero && c == 0;
    if (zero) return HeaderStep::End;
    if (!checksum_ok(h)) return HeaderStep::Damaged;

    auto size_field = number(h, 124, 12);
    if (!size_field) return HeaderStep::Damaged;
    const std::uint64_t size = pax_size.value_or(*size_field);
    const char type = static_cast<char>(h[156]);

    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      if (size > (1u << 20)) return HeaderStep::Damaged;
      std::string data(static_cast<std::size_t>(size), '\0');
      if (!in.read(data.data(), data.size()) || !in.skip(padded(size) - size)) return HeaderStep::Damaged;
      if (type == 'L') long_name = std::string(data.c_str());
      if (type == 'K') long_link = std::string(data.c_str());
      if (type == 'x') apply_pax(data, long_name, long_link, pax_size);
      continue;
    }

    entry.name = long_name;
    if (entry.name.empty()) {
      entry.name = field(h, 0, 100);
      std::string prefix = field(h, 345, 155);
      if (std::memcmp(h + 257, "ustar", 5) == 0 && !prefix.empty()) entry.name = prefix + "/" + entry.name;
    }
    entry.link = long_link.empty() ? field(h, 157, 100) : long_link;
    entry.type = type;
    entry.size = size;
    entry.mode = number(h, 100, 8).value_or(0644) & 0777;
    return HeaderStep::Entry;
  }
}

// Copies a regular member's data into a new file that nothing else may stand in for.
core::Status write_file(GzReader& in, const Entry& entry, const fs::path& dest) {
  QUOR_TRY(clear_place(dest, entry.name));
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::fail("cannot write " + dest.string() + ": " + std::strerror(errno));
  std::uint64_t left = entry.size;
  std::vector<char> buf(1 << 16);
  bool ok = true;
  while (left > 0 && ok) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    ok = in.read(buf.data(), step);
    std::size_t done = 0;
    while (ok && done < step) {
      ssize_t n = ::write(fd, buf.data() + done, step - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    left -= step;
  }
  ::fchmod(fd, static_cast<mode_t>(entry.mode));
  if (::close(fd) != 0) ok = false;
  if (!ok) return core::fail("cannot unpack " + entry.name);
  return {};
}

core::Status make_directory(const Entry& entry, const fs::path& dest) {
  std::error_code ec;
  auto st = fs::symlink_status(dest, ec);
  if (st.type() == fs::file_type::symlink) return core::fail("the update archive writes through a link: " + entry.name);
  if (st.type() == fs::file_type::not_found && !fs::create_directory(dest, ec) && ec)
    return core::fail("cannot create " + dest.string() + ": " + ec.message());
  ::chmod(dest.c_str(), static_cast<mode_t>(entry.mode | 0700));
  return {};
}

core::Status make_symlink(const Entry& entry, const std::vector<std::string>& parts, const fs::path& dest) {
  if (!link_stays_inside(parts, entry.link))
    return core::fail("the update archive holds a link outside its folder: " + entry.name + " -> " + entry.link);
  QUOR_TRY(clear_place(dest, entry.name));
  std::error_code ec;
  fs::create_symlink(entry.link, dest, ec);
  if (ec) return core::fail("cannot create link " + dest.string() + ": " + ec.message());
  return {};
}

core::Status make_hard_link(const Entry& entry, const fs::path& target, const fs::path& dest) {
  auto source = safe_components(entry.link);
  if (!source || source->empty())
    return core::fail("the update archive holds a link outside its folder: " + entry.name + " -> " + entry.link);
  QUOR_TRY(prepare_parents(target, *source, entry.link));
  const fs::path from = join(target, *source, source->size());
  std::error_code ec;
  if (fs::symlink_status(from, ec).type() != fs::file_type::regular)
    return core::fail("the update archive links to a missing file: " + entry.name + " -> " + entry.link);
  QUOR_TRY(clear_place(dest, entry.name));
  fs::create_hard_link(from, dest, ec);
  if (ec) return core::fail("cannot create link " + dest.string() + ": " + ec.message());
  return {};
}

}  // namespace

core::Status extract_tar_gz(const fs::path& archive, const fs::path& target) {
  GzReader in(archive);
  if (!in.open()) return core::fail("cannot open the update archive");
  const core::Status damaged = core::fail("the update archive is damaged");

  Entry entry;
  while (true) {
    switch (next_entry(in, entry)) {
      case HeaderStep::Damaged: return damaged;
      case HeaderStep::End: return {};
      case HeaderStep::Entry: break;
    }
    auto parts = safe_components(entry.name);
    if (!parts) return core::fail("the update archive holds an entry outside its folder: " + entry.name);
    if (parts->empty()) {  // the archive's own root ("./")
      if (!in.skip(padded(entry.size))) return damaged;
      continue;
    }
    QUOR_TRY(prepare_parents(target, *parts, entry.name));
    const fs::path dest = join(target, *parts, parts->size());

    core::Status made;
    std::uint64_t data_left = entry.size;  // what follows the header and is not read yet
    switch (entry.type) {
      case '0':
      case '\0':
      case '7':
        made = write_file(in, entry, dest);
        data_left = 0;
        break;
      case '5': made = make_directory(entry, dest); break;
      case '2': made = make_symlink(entry, *parts, dest); break;
      case '1': made = make_hard_link(entry, target, dest); break;
      default: return core::fail(std::string("the update archive holds an unsupported entry: ") + entry.name);
    }
    QUOR_TRY(std::move(made));
    if (!in.skip(padded(entry.size) - (entry.size - data_left))) return damaged;
  }
}

}  // namespace quor::updater
