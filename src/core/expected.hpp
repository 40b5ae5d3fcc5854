#pragma once
// Errors as values: every seam answers tl::expected<T, std::string>.
#include <string>
#include <tl/expected.hpp>

namespace quor::core {

template <class T>
using Result = tl::expected<T, std::string>;

using Status = tl::expected<void, std::string>;

inline tl::unexpected<std::string> fail(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

}  // namespace quor::core
