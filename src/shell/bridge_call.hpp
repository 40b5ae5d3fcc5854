#pragma once
// Reading one message of the page bridge, {"t":token,"n":name,"a":{…}} (or "b" with base64 text in
// place of "a"), into a call: the window's shell hands it the text the page posted, and the
// reading needs no window.
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/json_read.hpp"
#include "shell/call.hpp"

namespace quor::shell {

// What the page asked for; the call's other members are the window's to fill.
struct BridgeCall {
  std::string name;
  Payload payload;
  core::RepeatedKeys repeated_keys;  // inside the arguments (Call::repeated_keys)
};

// Reads the message's text; a refusal is the error text the page's promise fails with. Nesting
// past the bound is refused before the text is parsed; a message without the page's `token` is
// refused as coming from elsewhere.
tl::expected<BridgeCall, std::string> read_bridge_call(std::string_view text, const std::string& token);

// Whether two tokens are the same, in time that does not depend on where they differ.
bool same_token(const std::string& a, const std::string& b);

}  // namespace quor::shell
