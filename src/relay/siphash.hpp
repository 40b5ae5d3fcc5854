#pragma once
// SipHash-1-3 (one compression round per block, three finalisation rounds), the keyed 64-bit hash
// the device fingerprint is made with.
#include <cstdint>
#include <string_view>

namespace quor::relay {

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace quor::relay
