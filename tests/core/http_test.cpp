#include "core/http.hpp"
#include "core/http_status.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/testkit.hpp"

namespace quor::core {
namespace {

using namespace std::chrono_literals;
using testkit::HttpReply;
using testkit::HttpRequestSeen;
using testkit::LoopbackHttpServer;

unsigned short dead_port() { return testkit::unused_loopback_port(); }

HttpReply reply_of(int status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

class HttpTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
  }
  testkit::TempHome home;
};

// Failure texts show a status with its standard phrase, a status without one as its number.
TEST(HttpReason, StatusesReadWithTheirStandardPhrase) {
  struct Case {
    long status;
    const char* text;
  };
  const Case cases[] = {{404, "404 Not Found"},
                        {500, "500 Internal Server Error"},
                        {503, "503 Service Unavailable"},
                        {203, "203 Non-Authoritative Information"},
                        {418, "418 I'm a teapot"},
                        {429, "429 Too Many Requests"},
                        {599, "599"},
                        {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(status_with_reason(c.status), c.text) << c.status;
  EXPECT_EQ(http_reason(599), "");
}

TEST_F(HttpTest, PostsJsonAndReadsStatusHeadersAndBody) {
  LoopbackHttpServer server([](const HttpRequestSeen& r) {
    HttpReply reply;
    reply.status = r.target == "/api/chat" ? 201 : 404;
    reply.headers["X-Model"] = "tiny";
    reply.headers["Content-Type"] = "application/json";
    reply.body = "{\"echo\":" + r.body + "}";
    return reply;
  });
  const std::string body = "{\"prompt\":\"h\\u00e9llo\",\"n\":1}";
  auto res = http_post_json(server.base_url() + "/api/chat", body, 5s);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "{\"echo\":" + body + "}");
  EXPECT_EQ(res->headers["x-model"], "tiny");
  EXPECT_EQ(res->headers["content-type"], "application/json");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].body, body);

  // Error statuses are answers, not failures.
  for (auto [path, method] : {std::pair{"/missing", "GET"}, std::pair{"/api/chat", "DELETE"}}) {
    HttpRequest req;
    req.method = method;
    req.url = server.base_url() + path;
    req.headers["Authorization"] = "Bearer t0k";
    auto r = http_send(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, std::string(path) == "/missing" ? 404 : 201);
  }
  seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_EQ(seen[2].headers["authorization"], "Bearer t0k");
}

TEST_F(HttpTest, LargeBodyGoesOutWhole) {
  LoopbackHttpServer server([](const HttpRequestSeen& r) { return reply_of(200, std::to_string(r.body.size())); });
  HttpRequest req;
  req.method = "PUT";
  req.url = server.base_url() + "/upload";
  req.body = std::string(3 << 20, 'z');
  req.timeout = 10s;
  auto r = http_send(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, std::to_string(3 << 20));
  // No "Expect: 100-continue", which would stall a second on servers that never answer it.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.count("expect"), 0u);
}

TEST_F(HttpTest, SlowServerIsReportedAsTimeout) {
  LoopbackHttpServer server([](const HttpRequestSeen&) {
    HttpReply reply;
    reply.delay = 30s;
    return reply;
  });
  auto start = std::chrono::steady_clock::now();
  auto r = http_get(server.base_url() + "/slow", 200ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::Timeout) << r.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // under the server's 30 s; margin for a busy machine
}

TEST_F(HttpTest, NothingListeningIsAConnectError) {
  auto r = http_get("http://127.0.0.1:" + std::to_string(dead_port()) + "/", 2s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::Connect) << r.error().message;
  EXPECT_FALSE(r.error().message.empty());

  auto bad = http_get("not a url at all", 2s);
  EXPECT_FALSE(bad);
}

TEST_F(HttpTest, StreamedChunksArriveInOrderAndCanBeStopped) {
  LoopbackHttpServer server([](const HttpRequestSeen&) {
    HttpReply reply;
    reply.chunks = {"{\"n\":1}\n", "{\"n\":2}\n", "{\"n\":3}\n"};
    reply.chunk_delay = 40ms;
    return reply;
  });
  std::vector<std::string> pieces;
  HttpRequest req;
  req.url = server.base_url() + "/stream";
  req.on_chunk = [&](std::string_view chunk) {
    pieces.emplace_back(chunk);
    return true;
  };
  auto r = http_send(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());  // handed over, not collected
  EXPECT_EQ(pieces, (std::vector<std::string>{"{\"n\":1}\n", "{\"n\":2}\n", "{\"n\":3}\n"}));

  int calls = 0;
  req.on_chunk = [&](std::string_view) { return ++calls < 1; };
  auto stopped = http_send(req);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, HttpErrorKind::Aborted);
  EXPECT_EQ(calls, 1);

  req.on_chunk = [&](std::string_view) -> bool { throw std::runtime_error("reader broke"); };
  auto thrown = http_send(req);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, HttpErrorKind::Aborted);
  EXPECT_NE(thrown.error().message.find("reader broke"), std::string::npos);
}

TEST_F(HttpTest, LoopbackNeverUsesTheProxyButOtherHostsDo) {
  LoopbackHttpServer proxy([](const HttpRequestSeen& r) { return reply_of(200, "via proxy " + r.target); });
  LoopbackHttpServer server([](const HttpRequestSeen&) { return reply_of(200, "direct"); });
  const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port());
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::setenv(name, dead.c_str(), 1);
  ::setenv("no_proxy", "", 1);

  auto direct = http_get(server.base_url() + "/x", 5s);
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->body, "direct");
  auto by_name = http_get("http://localhost:" + std::to_string(server.port()) + "/x", 5s);
  ASSERT_TRUE(by_name) << by_name.error().message;
  EXPECT_EQ(by_name->body, "direct");

  // The environment's proxy is honoured for everything else (the name never needs resolving).
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  auto far = http_get("http://models.example.invalid/api/tags", 5s);
  ASSERT_TRUE(far) << far.error().message;
  EXPECT_EQ(far->body, "via proxy http://models.example.invalid/api/tags");
}

}  // namespace
}  // namespace quor::core
