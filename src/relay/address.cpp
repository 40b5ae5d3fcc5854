#include "relay/address.hpp"

#include <cctype>

#include "core/text.hpp"

namespace quor::relay {

core::Result<RelayAddress> parse_relay_address(std::string_view url) {
  constexpr std::string_view scheme = "wss://";
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  if (url.size() < scheme.size() || lower(url.substr(0, scheme.size())) != scheme)
    return core::fail("the relay address must be a wss:// address");
  std::string_view rest = url.substr(scheme.size());
  std::size_t path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  if (path.find_first_of("?#") != std::string_view::npos)
    return core::fail("the relay address must not carry a query or fragment");
  if (authority.find('@') != std::string_view::npos) return core::fail("the relay address must not carry user information");

  RelayAddress out;
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return core::fail("the relay address has an unclosed IPv6 literal");
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return core::fail("the relay address has text after its IPv6 literal");
      port = after.substr(1);
    }
    host = host.substr(1, close - 1);
  } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return core::fail("the relay address names no host");
  if (!port.empty()) {
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return core::fail("the relay address has an invalid port");
    if (port.size() > 5 || std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535)
      return core::fail("the relay address has an invalid port");
    out.port = std::string(port);
  }
  out.host = std::string(host);
  out.host_header = std::string(authority);
  out.path = path.empty() ? "/" : std::string(path);
  return out;
}

std::string relay_target(const RelayAddress& address, std::string_view jwt, std::string_view fingerprint) {
  return address.path + "?token=" + core::percent_encode(jwt) + "&fingerprint=" + core::percent_encode(fingerprint);
}

}  // namespace quor::relay
