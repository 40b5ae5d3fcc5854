#pragma once
// The gateway's access token and its file ~/.quor/gateway.token, which the desktop application
// reads to show the token to the user.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quor::gateway {

// A fresh token: 16 bytes from the system's secure random source as 32 lowercase hex digits.
std::string new_token();

// The token for this run. The file's content, trimmed, when it is a regular file longer than 15
// bytes (a reused file readable by group or others is made owner-only); otherwise (a symbolic link
// included, whose target is neither read nor changed) a new token, written owner-only through a
// temporary file and rename, which puts a regular file in the link's place. With no home directory the token lives only in memory.
// Never fails: file errors only mean the token is not kept.
std::string load_or_create_token(const std::optional<std::filesystem::path>& home);

// "abcd...1234": the first and last four characters, cut on character boundaries.
std::string token_hint(std::string_view token);

// Equal texts, compared without an early exit so the time taken does not tell how much matched.
bool same_token(std::string_view presented, std::string_view token);

}  // namespace quor::gateway
