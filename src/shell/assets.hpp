#pragma once
// The page's files packed into the executable: each asset Brotli-compressed, each HTML asset with
// the hashes of its inline scripts, served under app://localhost/ with the content security policy.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace quor::shell {

struct Asset {
  std::string_view path;  // begins with "/"
  std::string_view mime;
  std::string_view brotli;
  std::span<const std::string_view> script_hashes;  // "'sha256-...'", HTML assets only
};

struct AssetTable {
  std::span<const Asset> assets;
  const Asset* find(std::string_view path) const;
};

// The request path as asked (query and fragment dropped, percent escapes decoded), then
// path + ".html", path + "/index.html", then the start page "/index.html".
const Asset* resolve_asset(const AssetTable& table, std::string_view request_path);

struct ServedAsset {
  std::string path;  // the asset actually served
  std::string mime;
  std::string body;  // decompressed
  std::optional<std::string> content_security_policy;  // HTML assets only
};

core::Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

core::Result<std::string> brotli_decompress(std::string_view compressed);

}  // namespace quor::shell
