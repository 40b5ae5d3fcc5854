#pragma once
// HTTP client over libcurl. System proxy settings apply, but never for localhost/127.0.0.1.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/expected.hpp"

namespace quor::core {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;                          // sent as is
  std::chrono::milliseconds timeout{30000};                 // whole request
  std::optional<std::chrono::milliseconds> connect_timeout;
  // When set, body bytes are handed over as they arrive instead of being collected; returning
  // false aborts the transfer.
  std::function<bool(std::string_view chunk)> on_chunk;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};

enum class HttpErrorKind { Timeout, Connect, Aborted, Other };

struct HttpError {
  HttpErrorKind kind;
  std::string message;
};

tl::expected<HttpResponse, HttpError> http_send(const HttpRequest& request);

// JSON convenience: POST the body with Content-Type application/json.
tl::expected<HttpResponse, HttpError> http_post_json(const std::string& url, const std::string& json_body,
                                                     std::chrono::milliseconds timeout);
tl::expected<HttpResponse, HttpError> http_get(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace quor::core
