#pragma once
// Base64 texts with what they decode to (nullopt: refused), for the decoder and every reader of a
// raw payload that goes through it.
#include <optional>
#include <string>
#include <vector>

namespace quor::testkit {

struct Base64Case {
  std::string text;
  std::optional<std::string> bytes;
};

inline const std::vector<Base64Case> kBase64Cases = {
    // Valid
    {"", std::string()},
    {"QQ==", std::string("A")},
    {"aGk=", std::string("hi")},
    {"aGV5", std::string("hey")},
    {"AP8A", std::string("\x00\xFF\x00", 3)},
    {"+/+/", std::string("\xFB\xFF\xBF", 3)},
    // Unpadded
    {"QQ", std::nullopt},
    {"aGk", std::nullopt},
    {"QQ=", std::nullopt},
    // Padded, then more
    {"QQ==xyz", std::nullopt},
    {"QQ==QQ==", std::nullopt},
    {"QQ===", std::nullopt},
    {"aGk=\n", std::nullopt},
    // Outside the alphabet, or stray bits after the last whole byte
    {"not base64!", std::nullopt},
    {"-_-_", std::nullopt},
    {"aG k=", std::nullopt},
    {"QR==", std::nullopt},
    {"====", std::nullopt},
};

}  // namespace quor::testkit
