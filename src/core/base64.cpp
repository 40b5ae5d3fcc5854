#include "core/base64.hpp"

#include <sodium.h>

namespace quor::core {

std::optional<std::string> base64_decode(std::string_view text, std::string_view ignore) {
  // Three bytes for every four characters is the most a text can hold.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // The ignore set must be a C string; an empty one is none.
  const std::string skip(ignore);
  // No end pointer: the whole text has to be read, so anything after the padding is refused.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        skip.empty() ? nullptr : skip.c_str(), &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace quor::core
