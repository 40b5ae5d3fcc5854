#pragma once
// Build-time packing of the page bundle: every file Brotli-compressed, every HTML file with the
// SHA-256 hashes of its inline scripts; the table is emitted as C++ source.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace quor::shell {

struct PackedAsset {
  std::string path;  // "/" + path relative to the bundle root
  std::string mime;
  std::string brotli;
  std::vector<std::string> script_hashes;
};

// "'sha256-<Base64>'" of the exact text of every script element without a src attribute.
std::vector<std::string> inline_script_hashes(std::string_view html);

std::string mime_for(const std::filesystem::path& file);

core::Result<std::string> brotli_compress(std::string_view data);

// Packs one file's bytes; an HTML file without any inline script is refused, so that the hashes,
// not 'unsafe-inline', decide which inline scripts run.
core::Result<PackedAsset> pack_asset(std::string path, std::string_view bytes);

// Every regular file under `root`, sorted by path.
core::Result<std::vector<PackedAsset>> pack_directory(const std::filesystem::path& root);

// C++ source defining `const quor::shell::AssetTable& quor::shell::<function_name>()`.
std::string table_source(const std::vector<PackedAsset>& assets, std::string_view function_name);

}  // namespace quor::shell
