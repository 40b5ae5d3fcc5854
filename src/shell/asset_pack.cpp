#include "shell/asset_pack.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quor::shell {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Whether the attribute text of a start tag names a src attribute.
bool has_src_attribute(std::string_view attrs) {
  std::string a = lower(attrs);
  std::size_t pos = 0;
  while ((pos = a.find("src", pos)) != std::string::npos) {
    bool start_ok = pos == 0 || std::isspace(static_cast<unsigned char>(a[pos - 1]));
    std::size_t end = pos + 3;
    while (end < a.size() && std::isspace(static_cast<unsigned char>(a[end]))) ++end;
    bool end_ok = end >= a.size() || a[end] == '=' || a[end] == '/' || a[end] == '>';
    if (start_ok && end_ok) return true;
    pos += 3;
  }
  return false;
}

std::string c_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  std::string lowered = lower(html);
  std::size_t pos = 0;
  while ((pos = lowered.find("<script", pos)) != std::string::npos) {
    std::size_t after = pos + 7;
    if (after < lowered.size() && !std::isspace(static_cast<unsigned char>(lowered[after])) && lowered[after] != '>') {
      pos = after;
      continue;
    }
    std::size_t tag_end = lowered.find('>', after);
    if (tag_end == std::string::npos) break;
    std::size_t close = lowered.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    if (!has_src_attribute(html.substr(after, tag_end - after))) {
      std::string_view text = html.substr(tag_end + 1, close - tag_end - 1);
      unsigned char digest[crypto_hash_sha256_BYTES];
      crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
      char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
      sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
      hashes.push_back("'sha256-" + std::string(b64) + "'");
    }
    pos = close + 8;
  }
  return hashes;
}

std::string mime_for(const fs::path& file) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
      {".txt", "text/plain"},       {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},      {".ico", "image/x-icon"},      {".woff", "font/woff"},
      {".woff2", "font/woff2"},     {".ttf", "font/ttf"},          {".wasm", "application/wasm"},
      {".map", "application/json"}, {".xml", "application/xml"},   {".webmanifest", "application/manifest+json"},
      {".mp3", "audio/mpeg"},       {".wav", "audio/wav"},
  };
  std::string ext = lower(file.extension().string());
  for (const auto& [suffix, type] : types) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

core::Result<std::string> brotli_compress(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return core::fail("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

core::Result<PackedAsset> pack_asset(std::string path, std::string_view bytes) {
  PackedAsset asset;
  asset.mime = mime_for(path);
  if (asset.mime == "text/html") {
    asset.script_hashes = inline_script_hashes(bytes);
    if (asset.script_hashes.empty()) {
      return core::fail(path + " has no inline script: every page needs one, so that its policy lists a hash");
    }
  }
  auto compressed = brotli_compress(bytes);
  if (!compressed) return core::fail(path + ": " + compressed.error());
  asset.brotli = std::move(*compressed);
  asset.path = std::move(path);
  return asset;
}

core::Result<std::vector<PackedAsset>> pack_directory(const fs::path& root) {
  if (sodium_init() < 0) return core::fail("libsodium could not be initialised");
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return core::fail("not a directory: " + root.string());
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) return core::fail("cannot list " + root.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());
  std::vector<PackedAsset> assets;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in) return core::fail("cannot read " + file.string());
    assets.push_back(QUOR_TRY(pack_asset("/" + fs::relative(file, root).generic_string(), bytes.str())));
  }
  return assets;
}

std::string table_source(const std::vector<PackedAsset>& assets, std::string_view function_name) {
  std::ostringstream out;
  out << "// Generated by quor_pack_assets; do not edit.\n#include \"shell/assets.hpp\"\n\nnamespace {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto& asset = assets[i];
    out << "const unsigned char data" << i << "[] = {";
    for (std::size_t b = 0; b < asset.brotli.size(); ++b) {
      if (b % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(asset.brotli[b])) << ',';
    }
    out << "0};\n";
    if (!asset.script_hashes.empty()) {
      out << "const std::string_view hashes" << i << "[] = {";
      for (const auto& hash : asset.script_hashes) out << c_string(hash) << ", ";
      out << "};\n";
    }
  }
  out << "const quor::shell::Asset assets[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto& asset = assets[i];
    out << "    {" << c_string(asset.path) << ", " << c_string(asset.mime) << ", {reinterpret_cast<const char*>(data"
        << i << "), " << asset.brotli.size() << "}, ";
    if (asset.script_hashes.empty()) {
      out << "{}";
    } else {
      out << "hashes" << i;
    }
    out << "},\n";
  }
  if (assets.empty()) out << "    {\"\", \"\", {}, {}},\n";
  out << "};\n}  // namespace\n\nnamespace quor::shell {\nconst AssetTable& " << function_name
      << "() {\n  static const AssetTable table{std::span<const Asset>(assets, " << assets.size()
      << ")};\n  return table;\n}\n}  // namespace quor::shell\n";
  return out.str();
}

}  // namespace quor::shell
