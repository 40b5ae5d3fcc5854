#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <vector>

#include "shell/app_context.hpp"

namespace quor::shell {

namespace {

std::string percent_decode(std::string_view in) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace

const Asset* AssetTable::find(std::string_view path) const {
  for (const auto& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

const Asset* resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  std::string path = percent_decode(raw);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (const Asset* asset = table.find(path)) return asset;
  if (const Asset* asset = table.find(path + ".html")) return asset;
  std::string dir = path;
  if (dir.back() == '/') dir.pop_back();
  if (const Asset* asset = table.find(dir + "/index.html")) return asset;
  return table.find("/index.html");
}

core::Result<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return core::fail("Brotli decoder could not be created");
  std::string out;
  std::vector<uint8_t> buffer(64 * 1024);
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  size_t avail_in = compressed.size();
  BrotliDecoderResult result;
  do {
    uint8_t* next_out = buffer.data();
    size_t avail_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return core::fail("corrupt Brotli data");
  return out;
}

core::Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  const Asset* asset = resolve_asset(table, request_path);
  if (!asset) return core::fail("asset not found: " + std::string(request_path));
  auto body = brotli_decompress(asset->brotli);
  if (!body) return core::fail("asset " + std::string(asset->path) + ": " + body.error());
  ServedAsset served{std::string(asset->path), std::string(asset->mime), std::move(*body), std::nullopt};
  if (asset->path == kCanvasAssetPath) {
    served.content_security_policy = canvas_content_security_policy();
  } else if (asset->mime.starts_with("text/html")) {
    std::vector<std::string> hashes(asset->script_hashes.begin(), asset->script_hashes.end());
    served.content_security_policy = content_security_policy(hashes);
  }
  return served;
}

}  // namespace quor::shell
