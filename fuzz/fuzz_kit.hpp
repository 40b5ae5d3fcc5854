#pragma once
// What the fuzz targets share: a failed property aborts with its reason (libFuzzer then saves the
// input), and a private HOME for the targets that read files from it.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <string>
#include <string_view>

namespace quor::fuzz {

[[noreturn]] inline void broken(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void expect(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) broken(what, detail);
}

// Points HOME at a fresh folder for the object's life (removed with it, at the process's normal
// end). It is made on /dev/shm when there is one: the stores open SQLite with synchronous=FULL,
// and a disk would turn every import into fsyncs and the fuzzer into a disk benchmark.
class PrivateHome {
 public:
  explicit PrivateHome(const char* name) {
    namespace fs = std::filesystem;
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / (std::string("quor-fuzz-") + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) broken("cannot make a private HOME", pattern);
    ::setenv("HOME", pattern.c_str(), 1);
    path_ = pattern;
  }
  ~PrivateHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quor::fuzz
