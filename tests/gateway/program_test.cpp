// The real quor-gateway program: a fresh HOME, fake Mac programs first on PATH, and real WebSocket
// clients (npm `ws`, run by node) talking to it on the loopback interface.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "testkit.hpp"

extern char** environ;

namespace quor::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::FakePrograms;
using testkit::FakeReply;
using testkit::TempDir;
using testkit::TempHome;

fs::path gateway_binary() { return QUOR_GATEWAY_PROGRAM; }

// node, found before the fakes go first on PATH.
std::string node_program() {
  static const std::string found = [] {
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    std::string dir;
    while (std::getline(path, dir, ':'))
      if (!dir.empty() && ::access((fs::path(dir) / "node").c_str(), X_OK) == 0) return (fs::path(dir) / "node").string();
    return std::string("node");
  }();
  return found;
}

// A listening socket on 127.0.0.1:port, held for the object's life (another program on the port).
class HeldPort {
 public:
  explicit HeldPort(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;  // connections of an earlier test may linger in TIME_WAIT on the port
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "port " << port;
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~HeldPort() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// The program as a child of the test, its two streams in files.
class Gateway {
 public:
  explicit Gateway(std::vector<std::string> argv = {}) {
    if (argv.empty()) argv = {gateway_binary().string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Gateway() {
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);  // our own child
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  fs::path out_path() const { return logs_.path() / "out"; }
  fs::path err_path() const { return logs_.path() / "err"; }
  std::string out() const { return testkit::read_file(out_path()); }
  std::string err() const { return testkit::read_file(err_path()); }

  // Waits until the program listens (its port) or has exited (0).
  unsigned short wait_listening() {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      std::smatch m;
      const std::string text = out();
      static const std::regex bound("  Bound to port (\\d+)\n  Listening for connections...\n\n");
      if (std::regex_search(text, m, bound)) return static_cast<unsigned short>(std::stoi(m[1]));
      if (exited()) return 0;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the gateway did not start listening:\n" << out() << err();
    return 0;
  }

  bool exited() {
    if (exit_status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_status_ = status;
    return exit_status_.has_value();
  }
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 5s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (exited()) return WIFEXITED(*exit_status_) ? WEXITSTATUS(*exit_status_) : -1;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  // Waits until standard output or error holds `text`.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = 5s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (out().find(text) != std::string::npos || err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  TempDir logs_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

// What one client session received, in order.
struct Received {
  std::vector<json> events;  // {"text":..}, {"pong":..}, {"binary":n}, {"closed":code}
  // The last text received ("" when none came).
  std::string last() const {
    auto t = texts();
    return t.empty() ? std::string() : t.back();
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.contains("text")) out.push_back(e["text"].get<std::string>());
    return out;
  }
};

Received parse_events(const std::string& output) {
  Received r;
  std::stringstream lines(output);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) r.events.push_back(json::parse(line));
  return r;
}

// Runs one real client session against the gateway.
Received session(const std::string& url, const json& steps) {
  auto out = core::run_argv({node_program(), QUOR_GATEWAY_CLIENT_DIR "/session.mjs", url, steps.dump()}, 60s);
  EXPECT_TRUE(out) << (out ? "" : out.error().message);
  if (!out) return {};
  EXPECT_EQ(out->exit_code, 0) << out->stderr_raw;
  return parse_events(out->stdout_raw);
}

json send(const json& frame) { return {{"send", frame.dump()}}; }
json recv(int n) { return {{"recv", n}}; }

std::string url(unsigned short port, const std::string& query = "") {
  return "ws://127.0.0.1:" + std::to_string(port) + "/" + query;
}

class GatewayProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fs::path(QUOR_GATEWAY_CLIENT_DIR) / "node_modules/ws")) << "run scripts/setup";
    (void)node_program();
  }
  std::string token() const { return testkit::read_file(home_.path() / ".quor/gateway.token"); }
  // Starts the gateway and answers its port.
  unsigned short start() {
    gateway_ = std::make_unique<Gateway>();
    port_ = gateway_->wait_listening();
    return port_;
  }
  std::string admitted_url() const { return url(port_, "?token=" + token()); }

  TempHome home_;
  FakePrograms fakes_;
  std::unique_ptr<Gateway> gateway_;
  unsigned short port_ = 0;
};

TEST_F(GatewayProgram, FirstStartWritesAnOwnerOnlyTokenAndShowsItsEnds) {
  ASSERT_EQ(start(), 18790);
  const std::string t = token();
  EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{32}"))) << t;
  struct stat st {};
  ASSERT_EQ(::stat((home_.path() / ".quor/gateway.token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string rule = [] {
    std::string r;
    for (int i = 0; i < 39; ++i) r += "\u2550";
    return r;
  }();
  EXPECT_EQ(gateway_->out(), rule + "\n  Quor Gateway\n" + rule + "\n  Auth token: " + t.substr(0, 4) + "..." +
                                 t.substr(28) + "\n  Bound to port 18790\n  Listening for connections...\n\n");
}

TEST_F(GatewayProgram, AHandWrittenTokenFileIsReusedTrimmed) {
  fs::create_directories(home_.path() / ".quor");
  testkit::write_file(home_.path() / ".quor/gateway.token", "  abcdefghijklmnop1234  \n");
  ASSERT_EQ(start(), 18790);
  EXPECT_NE(gateway_->out().find("\n  Auth token: abcd...1234\n"), std::string::npos) << gateway_->out();
  EXPECT_EQ(token(), "  abcdefghijklmnop1234  \n");
  auto r = session(url(port_, "?token=abcdefghijklmnop1234"),
                   {send({{"type", "command"}, {"requestId", "q1"}, {"command", "shell"}, {"args", {{"command", "echo hi"}}}}),
                    recv(2)});
  EXPECT_EQ(r.last(), R"({"type":"result","requestId":"q1","success":true,"output":"hi"})");
}

TEST_F(GatewayProgram, TakesTheNextPortOrExitsCleanlyWhenAllAreHeld) {
  {
    HeldPort first(18790);
    EXPECT_EQ(start(), 18791);
    EXPECT_TRUE(std::regex_search(gateway_->out(), std::regex("  Auth token: [0-9a-f]{4}\\.\\.\\.[0-9a-f]{4}\n"
                                                             "  Port 18790 in use, trying next...\n"
                                                             "  Bound to port 18791\n")))
        << gateway_->out();
    gateway_.reset();
  }
  HeldPort a(18790), b(18791), c(18792), d(18793);
  Gateway g;
  EXPECT_EQ(g.wait_exit(), 0);
  const std::string out = g.out();
  for (int port = 18790; port <= 18793; ++port)
    EXPECT_NE(out.find("  Port " + std::to_string(port) + " in use, trying next...\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Bound"), std::string::npos);
  EXPECT_EQ(g.err(), "  All ports in use (18790-18793). Exiting.\n");
}

TEST_F(GatewayProgram, OnlyTheExactTokenAdmitsButEveryClientIsWelcomedAndAnsweredHeartbeats) {
  fakes_.add("osascript");
  start();
  std::string upper = token();
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const json command = {{"type", "command"}, {"requestId", "q1"}, {"command", "shell"}, {"args", {{"command", "echo hi"}}}};
  const json notify = {{"type", "stream_start"}, {"requestId", "q2"}, {"command", "notify"}};
  const json heartbeat = {{"type", "heartbeat"}, {"requestId", "h"}};
  struct Case {
    std::string query;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"", false}, {"?token=", false}, {"?token=" + upper, false}, {"?token=" + token().substr(0, 31), false},
      {"?other=" + token(), false}, {"?token=" + token(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto before = fakes_.calls("osascript").size();
    auto r = session(url(port_, c.query), {send(command), send(notify), send(heartbeat), recv(c.admitted ? 4 : 2), {{"wait", 200}}});
    std::vector<std::string> expected = {R"({"gateway":"local","type":"connected"})"};
    if (c.admitted) {
      expected.push_back(R"({"type":"result","requestId":"q1","success":true,"output":"hi"})");
      expected.push_back(R"({"type":"result","requestId":"q2","success":true,"output":""})");
    }
    expected.push_back(R"({"type":"heartbeat"})");
    EXPECT_EQ(r.texts(), expected);
    EXPECT_EQ(fakes_.calls("osascript").size() - before, c.admitted ? 1u : 0u);
  }
}

TEST_F(GatewayProgram, AnswersFramesInOrderAndIgnoresWhatItDoesNotServe) {
  start();
  auto r = session(admitted_url(),
                   {send({{"type", "command"}, {"requestId", "a"}, {"command", "disk_space"}}),
                    {{"send", "not json"}},
                    {{"send", R"({"type":"heartbeat"})"}},
                    {{"send", R"({"type":"connected","requestId":"c","command":"shell","args":{"command":"echo no"}})"}},
                    {{"send", std::string(300, '[') + std::string(300, ']')}},
                    {{"binary", R"({"type":"heartbeat","requestId":"b"})"}},
                    send({{"type", "command"}, {"requestId", "b"}, {"command", "shell"}, {"args", {{"command", "sleep 0.3; echo slow"}}}}),
                    {{"ping", "p1"}},
                    send({{"type", "command"}, {"requestId", "c"}, {"command", ""}}),
                    recv(4), {{"wait", 200}}});
  std::vector<std::string> order;
  for (const auto& e : r.events) order.push_back(e.dump());
  ASSERT_GE(order.size(), 5u) << testing::PrintToString(order);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
            (std::vector<std::string>{
                json{{"text", R"({"gateway":"local","type":"connected"})"}}.dump(),
                json{{"text", R"({"type":"result","requestId":"a","success":false,"output":"Unknown command: disk_space"})"}}.dump(),
                json{{"text", R"({"type":"result","requestId":"b","success":true,"output":"slow"})"}}.dump(),
                // The ping waits for the command before it: the connection reads nothing meanwhile.
                json{{"pong", "p1"}}.dump(),
                json{{"text", R"({"type":"result","requestId":"c","success":false,"output":"Unknown command: "})"}}.dump(),
            }));
  ASSERT_TRUE(gateway_->wait_for_log("[Gateway] Disconnected: 127.0.0.1:"));
  EXPECT_TRUE(std::regex_search(gateway_->out(), std::regex("\\[Gateway\\] Connected: 127\\.0\\.0\\.1:\\d+\n")));
}

TEST_F(GatewayProgram, StreamedChatsComeAsChunksAndAFailureAsOneResult) {
  start();
  // A model name of this run alone: other programs on the machine may call the fixed port too,
  // and only our requests get the scripted answers.
  const std::string model_name = "gateway-test-" + std::to_string(::getpid());
  const json chat = {{"model", model_name}, {"stream", true}, {"messages", json::array()}};
  {
    // The model server's port bound but not listening: a connection to it is refused, and no other
    // program on the machine can start serving there meanwhile.
    int closed_port = -1;
    for (auto until = std::chrono::steady_clock::now() + 30s; closed_port < 0 && std::chrono::steady_clock::now() < until;) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int on = 1;  // earlier connections may linger in TIME_WAIT; a listener still keeps us out
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(11434);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        closed_port = fd;
      } else {
        ::close(fd);
        std::this_thread::sleep_for(100ms);
      }
    }
    ASSERT_GE(closed_port, 0) << "port 11434 stayed taken";
    auto down = session(admitted_url(), {send({{"type", "stream_start"}, {"requestId", "s0"}, {"command", "stream_chat"}, {"args", chat}}),
                                         recv(2), {{"wait", 100}}});
    ASSERT_EQ(down.texts().size(), 2u);
    json frame = json::parse(down.texts()[1]);
    EXPECT_EQ(frame["type"], "result");
    EXPECT_EQ(frame["success"], false);
    EXPECT_EQ(frame["output"].get<std::string>().rfind("Ollama connection failed: ", 0), 0u) << frame;
    ::close(closed_port);
  }
  std::vector<std::vector<std::string>> bodies = {
      {"{\"message\":{\"content\":\"Hel\"}}\n", "{\"message\":{\"content\":\"\"}}\n{\"message\":{\"content\":\"lo\"}}\n",
       "{\"done\":true}\n"},
      {"{\"error\":\"model not found\"}\n"},
  };
  std::size_t next = 0;
  testkit::LoopbackHttpServer model(
      [&](const testkit::HttpRequestSeen& request) {
        testkit::HttpReply reply;
        json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || body.value("model", "") != model_name || next >= bodies.size()) {
          reply.status = 404;
          return reply;
        }
        reply.chunks = bodies.at(next++);
        return reply;
      },
      11434);
  auto r = session(admitted_url(), {send({{"type", "command"}, {"requestId", "s1"}, {"command", "stream_chat"}, {"args", chat}}),
                                    send({{"type", "stream_start"}, {"requestId", "s2"}, {"command", "stream_chat"}, {"args", chat}}),
                                    recv(5), {{"wait", 100}}});
  EXPECT_EQ(r.texts(), (std::vector<std::string>{
                           R"({"gateway":"local","type":"connected"})",
                           R"({"type":"chunk","requestId":"s1","data":"Hel"})",
                           R"({"type":"chunk","requestId":"s1","data":"lo"})",
                           R"({"requestId":"s1","type":"stream_end"})",
                           R"({"requestId":"s2","type":"stream_end"})",
                       }));
  std::vector<testkit::HttpRequestSeen> seen;
  for (const auto& request : model.requests())
    if (request.body.find(model_name) != std::string::npos) seen.push_back(request);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(json::parse(seen[0].body), chat);
}

TEST_F(GatewayProgram, ABrokenHandshakeIsLoggedAndTheGatewayGoesOn) {
  start();
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string plain = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::write(fd, plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
    char buf[512];
    EXPECT_GT(::read(fd, buf, sizeof buf), 0);  // the refusal of the upgrade
    ::close(fd);
  }
  ASSERT_TRUE(gateway_->wait_for_log("[Gateway] WS handshake failed from 127.0.0.1:"));
  EXPECT_TRUE(std::regex_search(gateway_->err(), std::regex("\\[Gateway\\] WS handshake failed from 127\\.0\\.0\\.1:\\d+: .+\n")));
  EXPECT_EQ(gateway_->out().find("[Gateway] Connected"), std::string::npos);
  auto r = session(url(port_), {send({{"type", "heartbeat"}, {"requestId", "h"}}), recv(2)});
  EXPECT_EQ(r.last(), R"({"type":"heartbeat"})");
}

TEST_F(GatewayProgram, AThousandDroppedConnectionsLeaveItServing) {
  start();
  auto out = core::run_argv({node_program(), QUOR_GATEWAY_CLIENT_DIR "/session.mjs", "--churn", url(port_), "1000"}, 120s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_trimmed(), R"({"churned":1000})") << out->stderr_raw;
  auto r = session(admitted_url(), {send({{"type", "command"}, {"requestId", "q1"}, {"command", "shell"}, {"args", {{"command", "echo hi"}}}}), recv(2)});
  EXPECT_EQ(r.last(), R"({"type":"result","requestId":"q1","success":true,"output":"hi"})");
  EXPECT_FALSE(gateway_->exited());
}

TEST_F(GatewayProgram, ALongCommandOnOneConnectionDoesNotDelayAnother) {
  start();
  auto slow = std::async(std::launch::async, [&] {
    return session(admitted_url(), {send({{"type", "command"}, {"requestId", "long"}, {"command", "shell"}, {"args", {{"command", "sleep 3; echo late"}}}}),
                                    recv(2)});
  });
  std::this_thread::sleep_for(300ms);  // the long command is running
  const auto t0 = std::chrono::steady_clock::now();
  auto quick = session(admitted_url(), {send({{"type", "command"}, {"requestId", "q"}, {"command", "shell"}, {"args", {{"command", "echo quick"}}}}),
                                        recv(2)});
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(quick.last(), R"({"type":"result","requestId":"q","success":true,"output":"quick"})");
  EXPECT_LT(took, 2500ms) << "the quick command waited for the long one";
  EXPECT_EQ(slow.get().last(), R"({"type":"result","requestId":"long","success":true,"output":"late"})");
}

TEST_F(GatewayProgram, RunningOutOfDescriptorsPausesTheAcceptLoopInsteadOfEndingIt) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer build's vptr check misreads Boost.System's error categories when the accept's
  // "too many open files" is described, and halts the gateway; the plain build runs this test.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  // A low descriptor limit: the clients held open below use them all up, so accepts fail with
  // "too many open files" until they go.
  gateway_ = std::make_unique<Gateway>(
      std::vector<std::string>{"/bin/sh", "-c", "ulimit -n 40 && exec \"$0\"", gateway_binary().string()});
  port_ = gateway_->wait_listening();
  ASSERT_NE(port_, 0);
  std::vector<int> held;
  for (int i = 0; i < 60; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    held.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(gateway_->exited()) << gateway_->err();
  for (int fd : held) ::close(fd);
  auto r = session(admitted_url(), {send({{"type", "command"}, {"requestId", "q1"}, {"command", "shell"}, {"args", {{"command", "echo hi"}}}}), recv(2)});
  ASSERT_FALSE(r.texts().empty());
  EXPECT_EQ(r.last(), R"({"type":"result","requestId":"q1","success":true,"output":"hi"})");
  EXPECT_FALSE(gateway_->exited());
}

}  // namespace
}  // namespace quor::gateway
