#include "updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "core/base64.hpp"
#include "core/text.hpp"

namespace quor::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> b64decode(std::string_view text) {
  // A key file encoded whole is wrapped into lines.
  return core::base64_decode(core::trim_view(text), "\r\n");
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!core::trim_view(line).empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// The text of a minisign file, whether given as is or Base64-encoded whole.
std::optional<std::string> file_text(std::string_view text) {
  std::string_view trimmed = core::trim_view(text);
  if (trimmed.starts_with(kUntrusted)) return std::string(trimmed);
  auto decoded = b64decode(trimmed);
  if (decoded && std::string_view(*decoded).starts_with(kUntrusted)) return decoded;
  return std::nullopt;
}

}  // namespace

core::Result<PublicKey> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return core::fail("the signature library could not be initialised");
  std::string key_line;
  if (auto file = file_text(text)) {
    auto lines = lines_of(*file);
    if (lines.size() < 2) return core::fail("invalid public key: the key line is missing");
    key_line = lines[1];
  } else {
    key_line = std::string(core::trim_view(text));
  }
  auto raw = b64decode(key_line);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return core::fail("invalid public key: not a minisign Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

core::Result<Signature> parse_signature(std::string_view text) {
  if (!sodium_ready()) return core::fail("the signature library could not be initialised");
  auto file = file_text(text);
  if (!file) return core::fail("invalid signature: not a minisign signature");
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !std::string_view(lines[2]).starts_with(kTrusted))
    return core::fail("invalid signature: incomplete minisign signature");
  auto sig = b64decode(lines[1]);
  if (!sig || sig->size() != 74) return core::fail("invalid signature: bad signature line");
  Signature out;
  if (sig->compare(0, 2, "ED") == 0)
    out.prehashed = true;
  else if (sig->compare(0, 2, "Ed") == 0)
    out.prehashed = false;
  else
    return core::fail("invalid signature: unsupported signature algorithm");
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = lines[2].substr(kTrusted.size());
  auto global = b64decode(lines[3]);
  if (!global || global->size() != 64) return core::fail("invalid signature: bad global signature");
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

namespace {

core::Status finish(const unsigned char* signed_data, std::size_t signed_len, const Signature& sig,
                    const PublicKey& key) {
  if (crypto_sign_verify_detached(sig.signature.data(), signed_data, signed_len, key.key.data()) != 0)
    return core::fail("signature verification failed: the update does not match its signature");
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return core::fail("signature verification failed: the trusted comment does not match");
  return {};
}

core::Status check_key(const Signature& sig, const PublicKey& key) {
  if (!sodium_ready()) return core::fail("the signature library could not be initialised");
  if (sig.key_id != key.key_id) return core::fail("signature verification failed: signed with another key");
  return {};
}

}  // namespace

core::Status verify(std::string_view message, const Signature& sig, const PublicKey& key) {
  QUOR_TRY(check_key(sig, key));
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  if (!sig.prehashed) return finish(data, message.size(), sig, key);
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, data, message.size(), nullptr, 0);
  return finish(digest, sizeof digest, sig, key);
}

core::Status verify_file(const std::filesystem::path& path, const Signature& sig, const PublicKey& key) {
  QUOR_TRY(check_key(sig, key));
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail("cannot read the downloaded update: " + path.string());
  if (!sig.prehashed) {
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return verify(all, sig, key);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    if (n > 0) crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buf.data()), static_cast<unsigned long long>(n));
  }
  if (in.bad()) return core::fail("cannot read the downloaded update: " + path.string());
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  return finish(digest, sizeof digest, sig, key);
}

}  // namespace quor::updater
