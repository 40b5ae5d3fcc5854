#pragma once
// Errors as values: every seam answers tl::expected<T, std::string>.
#include <concepts>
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

// A seam's error type: a struct whose `message` is its text (a process, SQLite or HTTP failure).
template <class E>
concept SeamError = !std::same_as<E, std::string> && requires(const E& error) {
  { error.message } -> std::convertible_to<const std::string&>;
};

// The text of a seam's error: the error itself when it is a text, else its `message`.
inline const std::string& error_text(const std::string& error) { return error; }
template <SeamError E>
const std::string& error_text(const E& error) {
  return error.message;
}

// A seam's error on its way out of QUOR_TRY: the enclosing function's error is made from it, so
// a function of the same seam passes the error on whole (its kind kept for callers that branch on
// it) and a function answering texts takes its message.
template <SeamError E>
struct PropagatedError {
  E error;
  operator E() && { return std::move(error); }
  operator std::string() && { return std::move(error.message); }
};

template <class E>
E propagated(E&& error) {
  return std::forward<E>(error);
}
template <SeamError E>
PropagatedError<E> propagated(E&& error) {
  return PropagatedError<E>{std::move(error)};
}
}  // namespace detail

}  // namespace quor::core

// The house propagation of errors: evaluates an expression giving a tl::expected; on failure the
// enclosing function returns its error, otherwise the expression yields the value (nothing for a
// Status). `task.id = QUOR_TRY(read_text(field));` or `QUOR_TRY(save(tasks));`. A seam's error
// (one with a `message`) is returned whole where the function has that error type, and as its
// message where the function's errors are texts: `auto out = QUOR_TRY(run_argv(argv));`.
// (A GNU statement expression, which both GCC and Clang take.)
#define QUOR_TRY(...)                                                                                      \
  ({                                                                                                       \
    auto quor_try_result_ = (__VA_ARGS__);                                                                 \
    if (!quor_try_result_)                                                                                 \
      return ::tl::unexpected(::quor::core::detail::propagated(std::move(quor_try_result_.error())));      \
    ::quor::core::detail::take_expected(std::move(quor_try_result_));                                      \
  })

// The same where the caller names the failure: the enclosing function returns `prefix` followed by
// the error's text (the error itself when it is a text, else its `message`), so a seam's error
// of any kind becomes the caller's own text. `QUOR_TRY_PREFIX("Timer error: ", spawn(options));`
#define QUOR_TRY_PREFIX(prefix, ...)                                                             \
  ({                                                                                             \
    auto quor_try_result_ = (__VA_ARGS__);                                                       \
    if (!quor_try_result_)                                                                       \
      return ::quor::core::fail(std::string(prefix) +                                            \
                                ::quor::core::detail::error_text(quor_try_result_.error()));     \
    ::quor::core::detail::take_expected(std::move(quor_try_result_));                            \
  })
