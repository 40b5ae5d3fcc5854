#pragma once
// A fake inference server for the orchestrator tests: answers /api/tags (online unless told
// otherwise) and /api/chat by the content of the conversation's first user message, records
// every request body, and can fail a chat with a status and body. As strict as the real server:
// a chat naming a model its list does not hold gets 404 {"error":"model '<name>' not found"} (a
// name without a tag is its ":latest"), and a browser request from an origin outside the
// server's list gets 403.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "orchestrator/chat.hpp"
#include "core/inference.hpp"
#include "ollama_origins.hpp"
#include "testkit.hpp"

namespace quor::orchestrator::testing {

inline testkit::HttpReply reply(int status, const std::string& content_type, std::string body) {
  testkit::HttpReply r;
  r.status = status;
  r.headers["Content-Type"] = content_type;
  r.body = std::move(body);
  return r;
}

inline testkit::HttpReply chat_answer(const std::string& content) {
  json body = {{"model", "gemma4"}, {"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}};
  return reply(200, "application/json", body.dump());
}

inline testkit::HttpReply chat_tool_calls(json calls, const std::string& content = "") {
  json body = {{"message", {{"role", "assistant"}, {"content", content}, {"tool_calls", std::move(calls)}}}};
  return reply(200, "application/json", body.dump());
}

inline testkit::HttpReply http_failure(int status, const std::string& body) {
  return reply(status, "text/plain", body);
}

// The content of the first message with the given role, or "".
inline std::string message_content(const json& request, const std::string& role) {
  for (const auto& m : request.value("messages", json::array())) {
    if (m.value("role", "") == role) return m.value("content", "");
  }
  return "";
}

class FakeOllama {
 public:
  using ChatHandler = std::function<testkit::HttpReply(const json& request)>;
  struct Rule {
    std::string needle;  // found in the first user message
    testkit::HttpReply reply;
  };

  explicit FakeOllama(ChatHandler chat)
      : chat_(std::move(chat)), server_([this](const testkit::HttpRequestSeen& r) { return handle(r); }) {}

  // First rule whose needle occurs in the first user message answers; else `fallback`.
  FakeOllama(std::vector<Rule> rules, testkit::HttpReply fallback)
      : FakeOllama([rules = std::move(rules), fallback = std::move(fallback)](const json& request) {
          std::string user = message_content(request, "user");
          for (const auto& r : rules) {
            if (user.find(r.needle) != std::string::npos) return r.reply;
          }
          return fallback;
        }) {}

  void set_tags_status(int status) { tags_status_ = status; }
  // The installed models, as /api/tags lists them; the set-up screen's first model by default.
  void set_models(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    models_ = std::move(names);
  }
  std::size_t tags_requests() const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target == "/api/tags" ? 1 : 0;
    return n;
  }

  std::vector<json> chat_requests() const {
    std::vector<json> out;
    for (const auto& r : server_.requests()) {
      if (r.target == "/api/chat") out.push_back(json::parse(r.body));
    }
    return out;
  }
  std::vector<testkit::HttpRequestSeen> requests() const { return server_.requests(); }
  std::string base_url() const { return server_.base_url(); }
  // The settings record that points a component at this server.
  core::InferenceServer inference() const {
    core::InferenceServer record;
    record.host = "127.0.0.1";
    record.main_port = server_.port();
    return record;
  }

 private:
  testkit::HttpReply handle(const testkit::HttpRequestSeen& r) {
    if (auto origin = r.headers.find("origin");
        origin != r.headers.end() && !testkit::ollama_origin_allowed(*testkit::ollama_allowed_origins(""), origin->second)) {
      return reply(403, "text/plain", "");
    }
    std::vector<std::string> models;
    {
      std::lock_guard lock(mutex_);
      models = models_;
    }
    if (r.target == "/api/tags") {
      json list = json::array();
      for (const auto& name : models) list.push_back({{"name", name}, {"model", name}, {"size", 1}});
      return reply(tags_status_.load(), "application/json", json{{"models", list}}.dump());
    }
    if (r.target == "/api/chat" && r.method == "POST") {
      json request;
      try {
        request = json::parse(r.body);
      } catch (...) {
        return reply(400, "application/json", R"({"error":"invalid character"})");
      }
      std::string model = request.is_object() ? request.value("model", "") : "";
      if (model.empty()) return reply(400, "application/json", R"({"error":"model is required"})");
      const std::string full = model.find(':') == std::string::npos ? model + ":latest" : model;
      if (std::find(models.begin(), models.end(), full) == models.end()) {
        return reply(404, "application/json", json{{"error", "model '" + model + "' not found"}}.dump());
      }
      return chat_(request);
    }
    return reply(404, "text/plain", "404 page not found");
  }

  std::atomic<int> tags_status_{200};
  mutable std::mutex mutex_;
  std::vector<std::string> models_{"gemma4:e4b"};
  ChatHandler chat_;
  testkit::LoopbackHttpServer server_;
};

}  // namespace quor::orchestrator::testing
