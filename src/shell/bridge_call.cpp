#include "shell/bridge_call.hpp"

#include <sodium.h>

#include "core/base64.hpp"
#include "core/json_member.hpp"

namespace quor::shell {

namespace {

const char kElsewhere[] = "Refused: the bridge answers only the application's own page";

// Whether a message the JSON library refused is still one object carrying the page's token.
bool presents_token(std::string_view message, const std::string& token) {
  auto presented = core::top_level_member_text(message, "t");
  if (!presented) return false;
  json value = json::parse(*presented, nullptr, false);
  return value.is_string() && same_token(value.get<std::string>(), token);
}

}  // namespace

bool same_token(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

tl::expected<BridgeCall, std::string> read_bridge_call(std::string_view text, const std::string& token) {
  if (!core::json_depth_within(text)) return tl::unexpected("invalid bridge call: " + core::too_deep_cause());
  core::RepeatedKeys repeats;
  json message = json::parse(text, core::note_repeated_keys<json>(repeats), false);
  // The page's own call with a value the JSON library cannot take (a lone surrogate in a string)
  // is refused as such, not as if it came from elsewhere.
  if (message.is_discarded() && presents_token(text, token))
    return tl::unexpected(std::string("invalid bridge call: not valid JSON text"));
  if (!message.is_object() || !message.contains("t") || !message["t"].is_string() ||
      !same_token(message["t"].get<std::string>(), token)) {
    return tl::unexpected(std::string(kElsewhere));
  }
  if (!message.contains("n") || !message["n"].is_string()) return tl::unexpected(std::string("invalid bridge call"));

  BridgeCall call;
  call.name = message["n"].get<std::string>();
  if (message.contains("b")) {
    auto bytes = message["b"].is_string() ? core::base64_decode(message["b"].get<std::string>()) : std::nullopt;
    if (!bytes) return tl::unexpected(std::string("invalid bridge call"));
    call.payload = RawBytes{std::move(*bytes)};
  } else if (message.contains("a")) {
    call.payload = std::move(message["a"]);
    call.repeated_keys = core::repeated_keys_inside_members(repeats, "/a");
  } else {
    call.payload = json::object();
  }
  return call;
}

}  // namespace quor::shell
