#pragma once
// Errors as values: every seam answers tl::expected<T, std::string>.
#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace quor::core {

template <class T>
using Result = tl::expected<T, std::string>;

using Status = tl::expected<void, std::string>;

inline tl::unexpected<std::string> fail(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

namespace detail {
template <class T, class E>
T take_expected(tl::expected<T, E>&& r) {
  return std::move(*r);
}
template <class E>
void take_expected(tl::expected<void, E>&&) {}
}  // namespace detail

}  // namespace quor::core

// The house propagation of errors: evaluates an expression giving a tl::expected; on failure the
// enclosing function returns its error, otherwise the expression yields the value (nothing for a
// Status). `task.id = QUOR_TRY(read_text(field));` or `QUOR_TRY(save(tasks));`.
// (A GNU statement expression, which both GCC and Clang take.)
#define QUOR_TRY(...)                                                              \
  ({                                                                               \
    auto quor_try_result_ = (__VA_ARGS__);                                         \
    if (!quor_try_result_) return ::tl::unexpected(std::move(quor_try_result_.error())); \
    ::quor::core::detail::take_expected(std::move(quor_try_result_));              \
  })
