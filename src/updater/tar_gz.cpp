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

}  // namespace

core::Status extract_tar_gz(const fs::path& archive, const fs::path& target) {
  GzReader in(archive);
  if (!in.open()) return core::fail("cannot open the update archive");
  const core::Status damaged = core::fail("the update archive is damaged");

  std::string long_name, long_link;
  std::optional<std::uint64_t> pax_size;
  unsigned char h[kBlock];
  while (true) {
    if (!in.read(h, kBlock)) return damaged;
    bool zero = true;
    for (unsigned char c : h) zero = zero && c == 0;
    if (zero) return {};
    if (!checksum_ok(h)) return damaged;

    auto size_field = number(h, 124, 12);
    if (!size_field) return damaged;
    std::uint64_t size = pax_size.value_or(*size_field);
    const char type = static_cast<char>(h[156]);

    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      if (size > (1u << 20)) return damaged;
      std::string data(static_cast<std::size_t>(size), '\0');
      if (!in.read(data.data(), data.size()) || !in.skip(padded(size) - size)) return damaged;
      if (type == 'L') long_name = std::string(data.c_str());
      if (type == 'K') long_link = std::string(data.c_str());
      if (type == 'x') apply_pax(data, long_name, long_link, pax_size);
      continue;
    }

    std::string name = long_name;
    if (name.empty()) {
      name = field(h, 0, 100);
      std::string prefix = field(h, 345, 155);
      if (std::memcmp(h + 257, "ustar", 5) == 0 && !prefix.empty()) name = prefix + "/" + name;
    }
    std::string link = long_link.empty() ? field(h, 157, 100) : long_link;
    long_name.clear();
    long_link.clear();
    pax_size.reset();
    auto mode = number(h, 100, 8).value_or(0644) & 0777;

    auto parts = safe_components(name);
    if (!parts) return core::fail("the update archive holds an entry outside its folder: " + name);
    if (parts->empty()) {  // the archive's own root ("./")
      if (!in.skip(padded(size))) return damaged;
      continue;
    }
    if (auto ok = prepare_parents(target, *parts, name); !ok) return ok;
    const fs::path dest = join(target, *parts, parts->size());
    std::error_code ec;

    switch (type) {
      case '0':
      case '\0':
      case '7': {
        if (auto ok = clear_place(dest, name); !ok) return ok;
        int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return core::fail("cannot write " + dest.string() + ": " + std::strerror(errno));
        std::uint64_t left = size;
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
        ::fchmod(fd, static_cast<mode_t>(mode));
        if (::close(fd) != 0) ok = false;
        if (!ok) return core::fail("cannot unpack " + name);
        if (!in.skip(padded(size) - size)) return damaged;
        break;
      }
      case '5': {
        auto st = fs::symlink_status(dest, ec);
        if (st.type() == fs::file_type::symlink) return core::fail("the update archive writes through a link: " + name);
        if (st.type() == fs::file_type::not_found && !fs::create_directory(dest, ec) && ec)
          return core::fail("cannot create " + dest.string() + ": " + ec.message());
        ::chmod(dest.c_str(), static_cast<mode_t>(mode | 0700));
        if (!in.skip(padded(size))) return damaged;
        break;
      }
      case '2': {
        if (!link_stays_inside(*parts, link))
          return core::fail("the update archive holds a link outside its folder: " + name + " -> " + link);
        if (auto ok = clear_place(dest, name); !ok) return ok;
        fs::create_symlink(link, dest, ec);
        if (ec) return core::fail("cannot create link " + dest.string() + ": " + ec.message());
        if (!in.skip(padded(size))) return damaged;
        break;
      }
      case '1': {
        auto source = safe_components(link);
        if (!source || source->empty())
          return core::fail("the update archive holds a link outside its folder: " + name + " -> " + link);
        if (auto ok = prepare_parents(target, *source, link); !ok) return ok;
        const fs::path from = join(target, *source, source->size());
        if (fs::symlink_status(from, ec).type() != fs::file_type::regular)
          return core::fail("the update archive links to a missing file: " + name + " -> " + link);
        if (auto ok = clear_place(dest, name); !ok) return ok;
        fs::create_hard_link(from, dest, ec);
        if (ec) return core::fail("cannot create link " + dest.string() + ": " + ec.message());
        if (!in.skip(padded(size))) return damaged;
        break;
      }
      default:
        return core::fail(std::string("the update archive holds an unsupported entry: ") + name);
    }
  }
}

}  // namespace quor::updater
