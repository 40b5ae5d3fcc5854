#pragma once
// The gateway's service: the banner, the port search, the accept loop and one task per connection.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quor::gateway {

// Whether the request target's query admits the client: its first `token` parameter, URL-decoded,
// equals the token exactly.
bool admits(std::string_view target, std::string_view token);

// Decodes a URL query component: percent escapes resolved, '+' read as a blank.
std::string query_decode(std::string_view text);

// The whole program after the runtime is built: answers the exit status. The token is kept under
// `home` (none: in memory only).
int run_gateway(unsigned threads, const std::optional<std::filesystem::path>& home);

}  // namespace quor::gateway
