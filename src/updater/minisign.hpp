#pragma once
// minisign signatures (Ed25519, legacy and pre-hashed BLAKE2b-512), checked with libsodium.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace quor::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the message's BLAKE2b-512 digest is signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// Accepts the public-key file, the Base64 text of that file (the form the build setting holds),
// or the bare key line.
core::Result<PublicKey> parse_public_key(std::string_view text);
// Accepts the signature file or the Base64 text of it (the form the update manifest holds).
core::Result<Signature> parse_signature(std::string_view text);

core::Status verify(std::string_view message, const Signature& signature, const PublicKey& key);
// Reads the file in pieces (pre-hashed signatures never hold the file in memory).
core::Status verify_file(const std::filesystem::path& path, const Signature& signature, const PublicKey& key);

}  // namespace quor::updater
