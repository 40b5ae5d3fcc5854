#pragma once
// The inference server's origin rule, as its documentation and its HTTP routes apply it: the
// entries of OLLAMA_ORIGINS come first (the value read with white space, then " and ' characters,
// trimmed from the two ends of the whole value; then split at commas, blanks around an entry
// dropped; a quote anywhere else stays part of its entry), then
// the fixed default list. A browser request whose Origin matches none of them gets 403 with an
// empty body; a request with no Origin (curl, the backend) is not checked. At start the server
// checks every entry: one without "*" must begin with http://, https:// or a browser-extension
// scheme, or the server refuses to start. The default list also holds three editor and web-view
// schemes that no page of ours uses; they are left out here.
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace quor::testkit {

inline const std::vector<std::string>& default_ollama_origins() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    for (const char* host : {"localhost", "127.0.0.1", "0.0.0.0"}) {
      for (const char* scheme : {"http://", "https://"}) {
        out.push_back(std::string(scheme) + host);
        out.push_back(std::string(scheme) + host + ":*");
      }
    }
    out.push_back("app://*");
    out.push_back("file://*");
    return out;
  }();
  return list;
}

inline const char* kBadOrigin =
    "bad origin: origins must contain '*' or include http://,https://,chrome-extension://,safari-extension://,moz-extension://,"
    "ms-browser-extension://";

// The allowed list of a server run with `ollama_origins` as OLLAMA_ORIGINS (empty: not set), or
// the text it refuses to start with.
inline core::Result<std::vector<std::string>> ollama_allowed_origins(std::string_view ollama_origins) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!ollama_origins.empty() && space(ollama_origins.front())) ollama_origins.remove_prefix(1);
  while (!ollama_origins.empty() && space(ollama_origins.back())) ollama_origins.remove_suffix(1);
  const auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!ollama_origins.empty() && quote(ollama_origins.front())) ollama_origins.remove_prefix(1);
  while (!ollama_origins.empty() && quote(ollama_origins.back())) ollama_origins.remove_suffix(1);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (!ollama_origins.empty()) {
    std::size_t comma = ollama_origins.find(',', start);
    std::string_view entry = ollama_origins.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry.find('*') == std::string_view::npos) {
      bool known = false;
      for (const char* scheme : {"http://", "https://", "chrome-extension://", "safari-extension://", "moz-extension://",
                                 "ms-browser-extension://"}) {
        known = known || entry.starts_with(scheme);
      }
      if (!known) return core::fail(std::string(kBadOrigin));
    } else if (entry.find('*') != entry.rfind('*')) {
      return core::fail(std::string("only one * is allowed"));
    }
    out.emplace_back(entry);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  for (const auto& entry : default_ollama_origins()) out.push_back(entry);
  return out;
}

// Whether `origin` matches one entry: whole, or around the entry's one "*".
inline bool ollama_origin_allowed(const std::vector<std::string>& allowed, std::string_view origin) {
  for (const auto& entry : allowed) {
    auto star = entry.find('*');
    if (star == std::string::npos) {
      if (origin == entry) return true;
      continue;
    }
    std::string_view prefix = std::string_view(entry).substr(0, star);
    std::string_view suffix = std::string_view(entry).substr(star + 1);
    if (origin.size() >= prefix.size() + suffix.size() && origin.starts_with(prefix) && origin.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace quor::testkit
