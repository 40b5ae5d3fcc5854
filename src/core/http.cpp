#include "core/http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace quor::core {

namespace {

// Loopback traffic never goes through a proxy, whatever the environment says; the user's own
// no_proxy entries still apply besides.
constexpr const char* kLoopbackHosts = "localhost,127.0.0.1,::1";

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string no_proxy_list() {
  std::string list = kLoopbackHosts;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      list += ",";
      list += value;
      break;
    }
  }
  return list;
}

struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  bool aborted = false;
  std::string abort_reason;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  if (!t->request->on_chunk) {
    t->response.body.append(data, bytes);
    return bytes;
  }
  try {
    if (t->request->on_chunk(std::string_view(data, bytes))) return bytes;
    t->abort_reason = "the transfer was stopped by its reader";
  } catch (const std::exception& e) {
    t->abort_reason = std::string("the reader of the transfer failed: ") + e.what();
  } catch (...) {
    t->abort_reason = "the reader of the transfer failed";
  }
  t->aborted = true;
  return 0;  // anything but `bytes` stops the transfer
}

std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new response (after 100 Continue, say): only the last one's headers count.
    t->response.headers.clear();
    return bytes;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  std::string name(strip(line.substr(0, colon)));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  t->response.headers[name] = std::string(strip(line.substr(colon + 1)));
  return bytes;
}

bool has_header(const std::map<std::string, std::string>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return true;
  }
  return false;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

tl::unexpected<HttpError> http_error(HttpErrorKind kind, std::string message) {
  return tl::unexpected<HttpError>(HttpError{kind, std::move(message)});
}

}  // namespace

tl::expected<HttpResponse, HttpError> http_send(const HttpRequest& request) {
  global_init_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return http_error(HttpErrorKind::Other, "could not create an HTTP handle");
  CURL* c = easy.get();

  Transfer transfer;
  transfer.request = &request;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  const std::string no_proxy = no_proxy_list();

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connect_timeout)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

  const std::string& method = request.method;
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || request.body) {
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (request.body || method == "POST") {
      const std::string* body = request.body ? &*request.body : nullptr;
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body ? body->data() : "");
    }
  }

  curl_slist* raw_list = nullptr;
  for (const auto& [name, value] : request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (auto* next = curl_slist_append(raw_list, line.c_str())) raw_list = next;
  }
  // Large bodies would otherwise wait a second for a "100 Continue" that small servers never send.
  if (!has_header(request.headers, "Expect")) {
    if (auto* next = curl_slist_append(raw_list, "Expect:")) raw_list = next;
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(raw_list);
  if (raw_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, raw_list);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    std::string message = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    if (transfer.aborted) return http_error(HttpErrorKind::Aborted, transfer.abort_reason);
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        return http_error(HttpErrorKind::Timeout, message);
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
        return http_error(HttpErrorKind::Connect, message);
      default:
        return http_error(HttpErrorKind::Other, message);
    }
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  return std::move(transfer.response);
}

tl::expected<HttpResponse, HttpError> http_post_json(const std::string& url, const std::string& json_body,
                                                     std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers["Content-Type"] = "application/json";
  request.body = json_body;
  request.timeout = timeout;
  return http_send(request);
}

tl::expected<HttpResponse, HttpError> http_get(const std::string& url, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  return http_send(request);
}

}  // namespace quor::core
