#pragma once
// The relay service's address: taken apart once, and the path and query the client asks for.
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace quor::relay {

// A relay address taken apart. Only wss is accepted: the connection carries the user's token and
// runs commands on the Mac, so it is never made without TLS.
struct RelayAddress {
  std::string host;         // without brackets for an IPv6 literal
  std::string port = "443";
  std::string host_header;  // host, with ":port" when the address names one
  std::string path = "/";
};

core::Result<RelayAddress> parse_relay_address(std::string_view url);

// The path and query the client asks for: "<path>?token=<jwt>&fingerprint=<fp>".
std::string relay_target(const RelayAddress& address, std::string_view jwt, std::string_view fingerprint);

}  // namespace quor::relay
