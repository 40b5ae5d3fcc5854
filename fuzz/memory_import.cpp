// The memory store's one-time import of a legacy ~/.quor/memory.json, run by memory_init at
// start-up: the fuzz input is that file's text, in a private HOME with a fresh database each run.
//
// Properties checked besides the sanitizers':
//   - memory_init succeeds whatever the file holds;
//   - a file of valid UTF-8 is moved aside to memory.json.migrated (so it is not retried), any
//     other file stays where it is;
//   - when the file is a JSON object, the store then holds exactly its (category, text) pairs:
//     every string of every array, nothing else.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "core/text.hpp"
#include "core/home.hpp"
#include "fuzz_kit.hpp"
#include "stores/memory.hpp"

namespace {

using namespace quor;
namespace fs = std::filesystem;

fuzz::PrivateHome* g_home = nullptr;

using Pairs = std::set<std::pair<std::string, std::string>>;

Pairs expected_pairs(const json& parsed) {
  Pairs pairs;
  if (!parsed.is_object()) return pairs;
  for (const auto& [category, contents] : parsed.items()) {
    if (!contents.is_array()) continue;
    for (const auto& item : contents)
      if (item.is_string()) pairs.emplace(category, item.get<std::string>());
  }
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_home = new fuzz::PrivateHome("memory");
  fs::create_directories(core::data_dir_in(g_home->path()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const fs::path dir = core::data_dir_in(g_home->path());
  for (const char* name : {"memory.db", "memory.db-journal", "memory.db-wal", "memory.db-shm", "memory.json",
                           "memory.json.migrated"})
    fs::remove(dir / name);
  {
    std::ofstream out(dir / "memory.json", std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  // A store of its own for each input, as at a fresh start: the previous input's files are gone.
  stores::MemoryStore store(dir);
  auto init = stores::memory_init(store);
  fuzz::expect(init.has_value(), "memory_init failed", init ? "" : init.error());

  const bool utf8 = core::is_valid_utf8(text);
  fuzz::expect(fs::exists(dir / "memory.json") != utf8, "memory.json was not moved aside exactly when readable");
  fuzz::expect(fs::exists(dir / "memory.json.migrated") == utf8, "memory.json.migrated missing after the import");

  const json parsed = json::parse(text, nullptr, false);
  if (!utf8 || parsed.is_discarded()) return 0;
  auto stored = stores::memory_read(store, std::nullopt);
  fuzz::expect(stored.has_value(), "memory_read failed after the import", stored ? "" : stored.error());
  Pairs held;
  const ordered_json tree = stored->tree();
  for (const auto& [category, contents] : tree.items())
    for (const auto& item : contents) held.emplace(category, item.get<std::string>());
  fuzz::expect(held == expected_pairs(parsed), "the store does not hold what memory.json held",
               json(stored->dump()).dump());
  return 0;
}
