// The real quor-gateway program: a fresh HOME, fake Mac programs first on PATH, a port range of the
// test's own, and real WebSocket clients (npm `ws`, run by node, and Boost.Beast in the test for
// the connections no well-behaved client would make) talking to it on the loopback interface.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "loopback_peer.hpp"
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

// A socket listening on 127.0.0.1:port (-1 when the port cannot be had).
int listen_on(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;  // connections of an earlier test may linger in TIME_WAIT on the port
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A listening socket on 127.0.0.1:port, held for the object's life (another program on the port).
class HeldPort {
 public:
  explicit HeldPort(unsigned short port) : fd_(listen_on(port)) { EXPECT_GE(fd_, 0) << "port " << port; }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

 private:
  int fd_ = -1;
};

// The gateway's port range for one test: four consecutive ports that could all be had a moment
// ago, below the system's ephemeral range (so outgoing connections do not take them meanwhile),
// searched from a start that depends on the process, so tests running side by side pick different
// ranges. The program reads it from QUOR_GATEWAY_PORTS ("<first>-<last>") once, at start; without
// the variable it takes the real range, 18790-18793, which no test needs. In the same way
// QUOR_GATEWAY_MODEL_PORT moves its model chats off the inference server's port, 11434.
struct PortRange {
  unsigned short first = 0;
  unsigned short last = 0;
  std::string text() const { return std::to_string(first) + "-" + std::to_string(last); }
};

PortRange private_range() {
  constexpr unsigned kLow = 20000, kHigh = 32000, kWidth = 4;
  const unsigned slots = (kHigh - kLow) / kWidth;
  const unsigned start = static_cast<unsigned>(::getpid()) % slots;
  for (unsigned i = 0; i < slots; ++i) {
    const auto first = static_cast<unsigned short>(kLow + ((start + i) % slots) * kWidth);
    std::vector<int> held;
    for (unsigned k = 0; k < kWidth; ++k) held.push_back(listen_on(static_cast<unsigned short>(first + k)));
    const bool all = std::all_of(held.begin(), held.end(), [](int fd) { return fd >= 0; });
    for (int fd : held)
      if (fd >= 0) ::close(fd);
    if (all) return {first, static_cast<unsigned short>(first + kWidth - 1)};
  }
  ADD_FAILURE() << "no four free ports between " << kLow << " and " << kHigh;
  return {};
}

// The program as a child of the test, its two streams in files.
class Gateway {
 public:
  // `env` is laid over the test's own environment (QUOR_GATEWAY_PORTS above all).
  explicit Gateway(std::map<std::string, std::string> env, std::vector<std::string> argv = {}) {
    if (argv.empty()) argv = {gateway_binary().string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (!env.count(entry.substr(0, entry.find('=')))) env_texts.push_back(entry);
    }
    for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Gateway() {
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);  // our own child
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  pid_t pid() const { return pid_; }
  fs::path out_path() const { return logs_.path() / "out"; }
  fs::path err_path() const { return logs_.path() / "err"; }
  std::string out() const { return testkit::read_file(out_path()); }
  std::string err() const { return testkit::read_file(err_path()); }

  // The waits below are only limits that let a failing test end by itself: generous, so that a busy
  // machine never trips them.
  // Waits until the program listens (its port) or has exited (0).
  unsigned short wait_listening() {
    for (auto until = quor::testkit::deadline_in(60s); std::chrono::steady_clock::now() < until;) {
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
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 60s) {
    for (auto until = quor::testkit::deadline_in(limit); std::chrono::steady_clock::now() < until;) {
      if (exited()) return WIFEXITED(*exit_status_) ? WEXITSTATUS(*exit_status_) : -1;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  // Waits until standard output and error together hold `text` at least `times` times.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = 60s, std::size_t times = 1) {
    for (auto until = quor::testkit::deadline_in(limit); std::chrono::steady_clock::now() < until;) {
      if (count_in_log(text) >= times) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::size_t count_in_log(const std::string& text) const {
    std::size_t n = 0;
    for (const std::string& log : {out(), err()})
      for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  }
  // A line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
  std::size_t memory_kib(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
    return 0;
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
  auto out = core::run_argv({node_program(), QUOR_GATEWAY_CLIENT_DIR "/session.mjs", url, steps.dump()}, 120s);
  EXPECT_TRUE(out) << (out ? "" : out.error().message);
  if (!out) return {};
  EXPECT_EQ(out->exit_code, 0) << out->stderr_raw;
  return parse_events(out->stdout_raw);
}

json send(const json& frame) { return {{"send", frame.dump()}}; }
json recv(int n) { return {{"recv", n}}; }

// A command frame running the shell line, and the text of a result frame as the gateway writes it.
json command_frame(const std::string& id, const std::string& line) {
  return {{"type", "command"}, {"requestId", id}, {"command", "shell"}, {"args", {{"command", line}}}};
}

std::string result_text(const std::string& id, bool success, const std::string& output) {
  return ordered_json{{"type", "result"}, {"requestId", id}, {"success", success}, {"output", output}}.dump();
}

std::string url(unsigned short port, const std::string& query = "") {
  return "ws://127.0.0.1:" + std::to_string(port) + "/" + query;
}

// The opening handshake's request for `target`, as a client writes it.
std::string upgrade_request(const std::string& target) {
  return "GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Whether the peer ends the connection within `limit` (the limit only lets a failing test end):
// reads and discards until the end of the stream or a reset.
bool ends_within(int fd, std::chrono::milliseconds limit) {
  const auto until = quor::testkit::deadline_in(limit);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A WebSocket client in the test itself, for what the node client does not do: stay silent, or
// write a frame by hand. Every operation is bounded (generously) so a failing test ends.
class TestClient {
 public:
  using Error = boost::system::error_code;
  static constexpr auto kLimit = 60s;

  // Connects and completes the opening handshake for `target` ("/?token=...").
  Error open(unsigned short port, const std::string& target) {
    Error ec;
    ws_.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    if (ec) return ec;
    return bounded([&](auto done) { ws_.async_handshake("127.0.0.1", target, done); });
  }
  // The next text message, or the error that ended the connection.
  tl::expected<std::string, Error> read(std::chrono::steady_clock::duration limit = kLimit) {
    beast::flat_buffer buffer;
    Error ec = bounded([&](auto done) { ws_.async_read(buffer, [done](Error e, std::size_t) { done(e); }); }, limit);
    if (ec) return tl::unexpected(ec);
    return beast::buffers_to_string(buffer.data());
  }
  Error write(const std::string& text) {
    ws_.text(true);
    return bounded([&](auto done) { ws_.async_write(asio::buffer(text), [done](Error e, std::size_t) { done(e); }); });
  }
  // Closes politely: the close frame, then the wait for the gateway's.
  Error close() {
    return bounded([&](auto done) { ws_.async_close(websocket::close_code::normal, done); });
  }
  // Cuts the connection off without a close frame.
  void cut() {
    Error ignored;
    ws_.next_layer().close(ignored);
  }
  // Whether a message (or the connection's end) has arrived and waits to be read, within `limit`.
  bool readable_within(std::chrono::milliseconds limit) {
    pollfd p{fd(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
  // The close frame's code after a read ended with "closed" (0 when none came).
  unsigned close_code() const { return ws_.reason().code; }
  int fd() { return ws_.next_layer().native_handle(); }

 private:
  // Runs one asynchronous operation to its end, or cancels it after kLimit.
  template <class Start>
  Error bounded(Start start, std::chrono::steady_clock::duration limit = kLimit) {
    std::optional<Error> result;
    start([&result](Error ec) { result = ec; });
    io_.restart();
    io_.run_for(limit);
    if (!result) {
      Error ignored;
      ws_.next_layer().cancel(ignored);
      io_.restart();
      io_.run();
      return asio::error::timed_out;
    }
    return *result;
  }

  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_{io_};
};

class GatewayProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fs::path(QUOR_GATEWAY_CLIENT_DIR) / "node_modules/ws")) << "run scripts/setup";
    (void)node_program();
    ports_ = private_range();
    ASSERT_NE(ports_.first, 0);
  }
  std::string token() const { return testkit::read_file(home_.path() / ".quor/gateway.token"); }
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> vars = {{"QUOR_GATEWAY_PORTS", ports_.text()}};
    if (model_port_ != 0) vars["QUOR_GATEWAY_MODEL_PORT"] = std::to_string(model_port_);
    return vars;
  }
  // Starts the gateway (through `argv` when given) and answers its port.
  unsigned short start(std::vector<std::string> argv = {}) {
    gateway_ = std::make_unique<Gateway>(env(), std::move(argv));
    port_ = gateway_->wait_listening();
    return port_;
  }
  std::string admitted_url() const { return url(port_, "?token=" + token()); }

  TempHome home_;
  FakePrograms fakes_;
  PortRange ports_;
  unsigned short model_port_ = 0;  // the model server's (QUOR_GATEWAY_MODEL_PORT), when a test sets it
  std::unique_ptr<Gateway> gateway_;
  unsigned short port_ = 0;
};

TEST_F(GatewayProgram, FirstStartWritesAnOwnerOnlyTokenAndShowsItsEnds) {
  ASSERT_EQ(start(), ports_.first);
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
                                 t.substr(28) + "\n  Bound to port " + std::to_string(ports_.first) +
                                 "\n  Listening for connections...\n\n");
}

TEST_F(GatewayProgram, AHandWrittenTokenFileIsReusedTrimmed) {
  fs::create_directories(home_.path() / ".quor");
  testkit::write_file(home_.path() / ".quor/gateway.token", "  abcdefghijklmnop1234  \n");
  ASSERT_EQ(start(), ports_.first);
  EXPECT_NE(gateway_->out().find("\n  Auth token: abcd...1234\n"), std::string::npos) << gateway_->out();
  EXPECT_EQ(token(), "  abcdefghijklmnop1234  \n");
  auto r = session(url(port_, "?token=abcdefghijklmnop1234"),
                   {send({{"type", "command"}, {"requestId", "q1"}, {"command", "shell"}, {"args", {{"command", "echo hi"}}}}),
                    recv(2)});
  EXPECT_EQ(r.last(), R"({"type":"result","requestId":"q1","success":true,"output":"hi"})");
}

TEST_F(GatewayProgram, TakesTheNextPortOrExitsCleanlyWhenAllAreHeld) {
  const auto port = [&](int k) { return static_cast<unsigned short>(ports_.first + k); };
  {
    HeldPort first(port(0));
    EXPECT_EQ(start(), port(1));
    EXPECT_TRUE(std::regex_search(gateway_->out(), std::regex("  Auth token: [0-9a-f]{4}\\.\\.\\.[0-9a-f]{4}\n"
                                                             "  Port " + std::to_string(port(0)) + " in use, trying next...\n"
                                                             "  Bound to port " + std::to_string(port(1)) + "\n")))
        << gateway_->out();
    gateway_.reset();
  }
  HeldPort a(port(0)), b(port(1)), c(port(2)), d(port(3));
  Gateway g(env());
  EXPECT_EQ(g.wait_exit(), 0);
  const std::string out = g.out();
  for (int k = 0; k < 4; ++k)
    EXPECT_NE(out.find("  Port " + std::to_string(port(k)) + " in use, trying next...\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Bound"), std::string::npos);
  EXPECT_EQ(g.err(), "  All ports in use (" + ports_.text() + "). Exiting.\n");
}

TEST_F(GatewayProgram, AnUnreadablePortRangeIsIgnoredForTheRealOne) {
  // Every real port held by the test: the gateway must try exactly those, and leave them alone.
  std::vector<std::unique_ptr<HeldPort>> real;
  for (unsigned short p = 18790; p <= 18793; ++p)
    if (int fd = listen_on(p); fd >= 0) {
      ::close(fd);
      real.push_back(std::make_unique<HeldPort>(p));
    }
  Gateway g(std::map<std::string, std::string>{{"QUOR_GATEWAY_PORTS", "18793-18790"}});
  EXPECT_EQ(g.wait_exit(), 0);
  EXPECT_EQ(g.err(), "  Ignoring QUOR_GATEWAY_PORTS=\"18793-18790\": not a port range such as 18790-18793\n"
                     "  All ports in use (18790-18793). Exiting.\n");
  for (unsigned short p = 18790; p <= 18793; ++p)
    EXPECT_NE(g.out().find("  Port " + std::to_string(p) + " in use, trying next...\n"), std::string::npos) << g.out();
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

TEST_F(GatewayProgram, AFrameHoldingALoneSurrogateIsAnsweredWithARefusal) {
  start();
  // The JSON text of each frame holds the escape \ud800 (or \udc00) with no partner.
  const std::string shell = R"({"type":"command","requestId":"q1","command":"shell","args":{"command":"echo \ud800"}})";
  const std::string stream = R"({"type":"stream_start","requestId":"q2","command":"stream_chat","args":{"m":"\udc00"}})";
  const std::string beat = R"({"type":"heartbeat","requestId":"h","note":"\ud800"})";
  const std::string refusal = "Invalid frame: invalid UTF-8 / unpaired surrogate in a string";
  struct Case {
    const char* name;
    bool admitted;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"with the token", true,
       {R"({"gateway":"local","type":"connected"})", R"({"type":"result","requestId":"q1","success":false,"output":")" + refusal + R"("})",
        R"({"type":"result","requestId":"q2","success":false,"output":")" + refusal + R"("})", R"({"type":"heartbeat"})",
        R"({"type":"result","requestId":"q3","success":true,"output":"after"})"}},
      // Without the token a command is dropped unanswered as ever; the heartbeat is still answered.
      {"without the token", false, {R"({"gateway":"local","type":"connected"})", R"({"type":"heartbeat"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = session(c.admitted ? admitted_url() : url(port_),
                     {{{"send", shell}}, {{"send", stream}}, {{"send", beat}},
                      send({{"type", "command"}, {"requestId", "q3"}, {"command", "shell"}, {"args", {{"command", "echo after"}}}}),
                      recv(static_cast<int>(c.expected.size())), {{"wait", 200}}});
    EXPECT_EQ(r.texts(), c.expected);
  }
}

TEST_F(GatewayProgram, OverDeepFramesTheArrayFormAndABadRequestIdAreAnsweredWithTheRefusal) {
  start();
  const std::string bad_string = "Invalid frame: invalid UTF-8 / unpaired surrogate in a string";
  const std::string too_deep = "Invalid frame: JSON nested deeper than 256 levels";
  const std::string deep = std::string(300, '[') + "1" + std::string(300, ']');
  auto refusal = [](const std::string& id_json, const std::string& reason) {
    return R"({"type":"result","requestId":)" + id_json + R"(,"success":false,"output":")" + reason + R"("})";
  };
  struct Case {
    const char* name;
    std::string frame;
    std::string answer;
  };
  // The JSON text of each frame holds six-character escapes such as \ud800 with no partner; the
  // id comes back with U+FFFD in their place.
  const std::vector<Case> cases = {
      {"over-deep args", R"({"type":"command","requestId":"d1","command":"shell","args":)" + deep + "}", refusal(R"("d1")", too_deep)},
      {"over-deep in the array form", R"(["stream_start","d2","stream_chat",)" + deep + "]", refusal(R"("d2")", too_deep)},
      {"the array form with a lone surrogate", R"(["command","a1","shell",{"command":"echo \ud800"}])",
       refusal(R"("a1")", bad_string)},
      {"a lone surrogate in the id", R"({"type":"command","requestId":"r\ud800","command":"shell"})",
       refusal("\"r\xEF\xBF\xBD\"", bad_string)},
      {"a lone surrogate in the id of the array form", R"(["command","\udfff","shell",null])",
       refusal("\"\xEF\xBF\xBD\"", bad_string)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = session(admitted_url(), {{{"send", c.frame}}, send(command_frame("after", "echo after")), recv(3)});
    EXPECT_EQ(r.texts(), (std::vector<std::string>{R"({"gateway":"local","type":"connected"})", c.answer,
                                                   result_text("after", true, "after")}));
  }
  // Without the token they are dropped unanswered, as every command frame is.
  auto r = session(url(port_), {{{"send", cases[0].frame}}, {{"send", cases[3].frame}}, send({{"type", "heartbeat"}, {"requestId", "h"}}),
                                recv(2), {{"wait", 200}}});
  EXPECT_EQ(r.texts(), (std::vector<std::string>{R"({"gateway":"local","type":"connected"})", R"({"type":"heartbeat"})"}));
}

TEST_F(GatewayProgram, StreamedChatsComeAsChunksAndAFailureAsOneResultWithTheServersText) {
  // The model server's port of this test: first bound but not listening, so a connection to it is
  // refused and no other program can start serving there meanwhile; then the fake server's.
  int closed_port = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ASSERT_EQ(::bind(closed_port, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(closed_port, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    model_port_ = ntohs(addr.sin_port);
  }
  start();
  // A model name of this run alone: only our requests get the scripted answers.
  const std::string model_name = "gateway-test-" + std::to_string(::getpid());
  const json chat = {{"model", model_name}, {"stream", true}, {"messages", json::array()}};
  {
    auto down = session(admitted_url(), {send({{"type", "stream_start"}, {"requestId", "s0"}, {"command", "stream_chat"}, {"args", chat}}),
                                         recv(2), {{"wait", 100}}});
    ASSERT_EQ(down.texts().size(), 2u);
    json frame = json::parse(down.texts()[1]);
    EXPECT_EQ(frame["type"], "result");
    EXPECT_EQ(frame["success"], false);
    EXPECT_EQ(frame["output"].get<std::string>().rfind("Ollama connection failed: ", 0), 0u) << frame;
  }
  ::close(closed_port);
  // As the server answers: the whole answer; an error after the answer had begun (its status
  // stays 200); an answer cut off when the server went away (no done line); and, for a model it
  // does not have, 404 with its error object.
  std::vector<std::vector<std::string>> bodies = {
      {"{\"message\":{\"content\":\"Hel\"}}\n", "{\"message\":{\"content\":\"\"}}\n{\"message\":{\"content\":\"lo\"}}\n",
       "{\"done\":true}\n"},
      {"{\"message\":{\"content\":\"Yes.\"},\"done\":false}\n", "{\"error\":\"an error was encountered while running the model\"}\n"},
      {"{\"message\":{\"content\":\"Yes.\"},\"done\":false}\n", "{\"message\":{\"content\":\"I can\"},\"done\":false}\n"},
  };
  std::size_t next = 0;
  testkit::LoopbackHttpServer model(
      [&](const testkit::HttpRequestSeen& request) {
        testkit::HttpReply reply;
        reply.headers["Content-Type"] = "application/x-ndjson";
        json body = json::parse(request.body, nullptr, false);
        const std::string named = body.is_object() ? body.value("model", "") : "";
        if (named != model_name || next >= bodies.size()) {
          reply.status = 404;
          reply.headers["Content-Type"] = "application/json";
          reply.body = json{{"error", "model '" + named + "' not found"}}.dump();
          return reply;
        }
        reply.chunks = bodies.at(next++);
        return reply;
      },
      model_port_);
  json unknown = chat;
  unknown["model"] = model_name + "-missing";
  auto r = session(admitted_url(), {send({{"type", "command"}, {"requestId", "s1"}, {"command", "stream_chat"}, {"args", chat}}),
                                    send({{"type", "stream_start"}, {"requestId", "s2"}, {"command", "stream_chat"}, {"args", chat}}),
                                    send({{"type", "stream_start"}, {"requestId", "s3"}, {"command", "stream_chat"}, {"args", chat}}),
                                    send({{"type", "stream_start"}, {"requestId", "s4"}, {"command", "stream_chat"}, {"args", unknown}}),
                                    recv(7), {{"wait", 100}}});
  EXPECT_EQ(r.texts(), (std::vector<std::string>{
                           R"({"gateway":"local","type":"connected"})",
                           R"({"type":"chunk","requestId":"s1","data":"Hel"})",
                           R"({"type":"chunk","requestId":"s1","data":"lo"})",
                           R"({"requestId":"s1","type":"stream_end"})",
                           R"({"type":"result","requestId":"s2","success":false,"output":"an error was encountered while running the model"})",
                           R"({"type":"result","requestId":"s3","success":false,"output":"Ollama stopped before the answer was complete"})",
                           R"({"type":"result","requestId":"s4","success":false,"output":"model ')" + model_name + R"(-missing' not found"})",
                       }));
  std::vector<testkit::HttpRequestSeen> seen;
  for (const auto& request : model.requests())
    if (request.body.find(model_name) != std::string::npos) seen.push_back(request);
  ASSERT_EQ(seen.size(), 4u);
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
  // The long command runs until the test lets it end, which it does only once the quick command's
  // result is in: a gateway that made the quick command wait would never answer it.
  const fs::path started = home_.path() / "long-started";
  const fs::path release = home_.path() / "long-release";
  const std::string line = "touch '" + started.string() + "'; while [ ! -e '" + release.string() +
                           "' ]; do sleep 0.05; done; echo late";
  auto slow = std::async(std::launch::async, [&] {
    return session(admitted_url(), {send({{"type", "command"}, {"requestId", "long"}, {"command", "shell"}, {"args", {{"command", line}}}}),
                                    {{"recv", 2}, {"within", 90000}}});
  });
  bool running = false;
  for (auto until = quor::testkit::deadline_in(60s); !running && std::chrono::steady_clock::now() < until;) {
    running = fs::exists(started);
    if (!running) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(running) << "the long command never started";
  auto quick = session(admitted_url(), {send({{"type", "command"}, {"requestId", "q"}, {"command", "shell"}, {"args", {{"command", "echo quick"}}}}),
                                        recv(2)});
  EXPECT_FALSE(fs::exists(release));  // so the long command is still running
  EXPECT_EQ(quick.last(), R"({"type":"result","requestId":"q","success":true,"output":"quick"})");
  testkit::write_file(release, "");
  EXPECT_EQ(slow.get().last(), R"({"type":"result","requestId":"long","success":true,"output":"late"})");
}

TEST_F(GatewayProgram, RunningOutOfDescriptorsPausesTheAcceptLoopInsteadOfEndingIt) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer build's vptr check misreads Boost.System's error categories when the accept's
  // "too many open files" is described, and halts the gateway; the plain build runs this test.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  // A low descriptor limit: the admitted clients held open below use up what the gateway gives
  // connections (it keeps a command's share and a margin for itself), so it accepts no more, or its
  // accepts fail with "too many open files", until they go. (Connections without the token could
  // not: only a quarter of the descriptors may wait unadmitted.)
  start({"/bin/sh", "-c", "ulimit -n 40 && exec \"$0\"", gateway_binary().string()});
  ASSERT_NE(port_, 0);
  const std::string request = upgrade_request("/?token=" + token());
  std::vector<int> held;
  for (int i = 0; i < 60; ++i) {
    held.push_back(testkit::connect_loopback(port_));
    ASSERT_GE(held.back(), 0);
    ASSERT_EQ(::send(held.back(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  // Far fewer than 60 fit in 40 descriptors: once 15 are in, the rest wait in the kernel's queue
  // (and, once the connections' share has stayed taken for a moment, are told why one by one).
  ASSERT_TRUE(gateway_->wait_for_log("[Gateway] Connected: 127.0.0.1:", 60s, 15)) << gateway_->out();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(gateway_->exited()) << gateway_->err();
  for (int fd : held) ::close(fd);
  auto r = session(admitted_url(), {send({{"type", "command"}, {"requestId", "q1"}, {"command", "shell"}, {"args", {{"command", "echo hi"}}}}), recv(2)});
  ASSERT_FALSE(r.texts().empty());
  EXPECT_EQ(r.last(), R"({"type":"result","requestId":"q1","success":true,"output":"hi"})");
  EXPECT_FALSE(gateway_->exited());
}

// ---------------------------------------------------------------------------------------------
// Connections without the token: what they may send, how long they may wait, how many at once.

std::string padded_heartbeat(std::size_t pad) {
  return json{{"type", "heartbeat"}, {"requestId", "h"}, {"pad", std::string(pad, 'x')}}.dump();
}

TEST_F(GatewayProgram, AMessageOverTheSmallLimitEndsOnlyAConnectionWithoutTheToken) {
  start();
  struct Case {
    const char* name;
    bool admitted;
    std::size_t pad;
    bool answered;  // else closed as too big
  };
  const std::vector<Case> cases = {
      {"a heartbeat without the token", false, 0, true},
      {"3 KiB without the token", false, 3000, true},
      {"5 KiB without the token", false, 5000, false},
      {"1 MiB without the token", false, 1 << 20, false},
      {"5 KiB with the token", true, 5000, true},
      {"1 MiB with the token", true, 1 << 20, true},
      {"15 MiB with the token", true, 15 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client;
    ASSERT_FALSE(client.open(port_, c.admitted ? "/?token=" + token() : "/"));
    EXPECT_EQ(client.read().value_or(""), R"({"gateway":"local","type":"connected"})");
    auto written = client.write(padded_heartbeat(c.pad));
    auto answer = client.read();
    if (c.answered) {
      EXPECT_FALSE(written) << written.message();
      EXPECT_EQ(answer.value_or(""), R"({"type":"heartbeat"})");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_NE(answer.error(), asio::error::timed_out);
      // The gateway reads a refused message's header only, and may reset the connection while a
      // large one is still arriving, which can discard its close frame; a small one is drained.
      if (c.pad < 65536) {
        EXPECT_FALSE(written) << written.message();
        EXPECT_EQ(answer.error(), websocket::error::closed) << answer.error().message();
        EXPECT_EQ(client.close_code(), static_cast<unsigned>(websocket::close_code::too_big));
      }
    }
  }
}

TEST_F(GatewayProgram, PartialLargeFramesWithoutTheTokenKeepTheGatewaySmall) {
  start();
  // Each connection announces a frame of 16 MiB and pushes as much of it as the gateway takes. A
  // gateway that buffered it would hold 32 x 16 MiB = 512 MiB; the bound is a quarter of that.
  constexpr int kConnections = 32;
  constexpr std::size_t kFrame = std::size_t{16} << 20;
  constexpr std::size_t kBoundKib = 128 * 1024;
  const std::size_t before_kib = gateway_->memory_kib("VmRSS");
  ASSERT_GT(before_kib, 0u);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<TestClient>());
    ASSERT_FALSE(clients.back()->open(port_, "/"));
    ASSERT_EQ(clients.back()->read().value_or(""), R"({"gateway":"local","type":"connected"})");
  }
  // A masked text frame's header with a 64-bit length, then its payload, written by hand.
  std::string header = {'\x81', '\xff'};
  for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((kFrame >> shift) & 0xff);
  header += "mask";
  const std::string chunk(256 * 1024, 'x');
  std::vector<std::size_t> pushed(kConnections, 0);
  std::vector<bool> ended(kConnections, false);
  for (int i = 0; i < kConnections; ++i)
    ended[i] = ::send(clients[i]->fd(), header.data(), header.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(header.size());
  // Round after round, until every connection has pushed its frame or was ended, or the gateway
  // takes nothing for a long while.
  for (bool progress = true; progress;) {
    progress = false;
    std::vector<pollfd> waiting;
    for (int i = 0; i < kConnections; ++i)
      if (!ended[i] && pushed[i] < kFrame) waiting.push_back({clients[i]->fd(), POLLOUT, 0});
    if (waiting.empty() || ::poll(waiting.data(), waiting.size(), 10000) <= 0) break;
    for (int i = 0; i < kConnections; ++i) {
      if (ended[i] || pushed[i] >= kFrame) continue;
      const std::size_t size = std::min(chunk.size(), kFrame - pushed[i]);
      ssize_t n = ::send(clients[i]->fd(), chunk.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        pushed[i] += static_cast<std::size_t>(n);
        progress = true;
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        ended[i] = true;
        progress = true;
      }
    }
  }
  // Still holding every connection: an admitted client is answered.
  auto r = session(admitted_url(), {send({{"type", "command"}, {"requestId", "q1"}, {"command", "shell"}, {"args", {{"command", "echo hi"}}}}), recv(2)});
  EXPECT_EQ(r.last(), R"({"type":"result","requestId":"q1","success":true,"output":"hi"})");
  const std::size_t peak_kib = gateway_->memory_kib("VmHWM");
  EXPECT_LT(peak_kib - std::min(peak_kib, before_kib), kBoundKib) << "peak " << peak_kib << " KiB, before " << before_kib << " KiB";
  // The cause: the gateway refused each frame as too big, at its header.
  const auto until = quor::testkit::deadline_in(60s);
  for (int i = 0; i < kConnections; ++i) {
    auto answer = clients[i]->read(std::max<std::chrono::steady_clock::duration>(until - std::chrono::steady_clock::now(), 1ms));
    ASSERT_FALSE(answer) << i;
    EXPECT_EQ(clients[i]->close_code(), static_cast<unsigned>(websocket::close_code::too_big)) << i << ": " << answer.error().message();
  }
  EXPECT_FALSE(gateway_->exited());
}

TEST_F(GatewayProgram, IdleConnectionsWithoutTheTokenNeverLockOutOthers) {
  // 128 descriptors: at most 32 connections wait unadmitted and 32 more wait out their grace after
  // being pushed out, so 150 silent ones leave room for the rest (the event loops hold descriptors
  // of their own). Without the bounds they would take every descriptor until their handshakes time
  // out.
  start({"/bin/sh", "-c", "ulimit -n 128 && exec \"$0\"", gateway_binary().string()});
  ASSERT_NE(port_, 0);
  constexpr int kIdle = 150;
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(testkit::connect_loopback(port_));
    ASSERT_GE(idle.back(), 0);
  }
  // While they are all held open: the status probe (no token) is welcomed and an admitted client
  // is answered.
  auto probe = session(url(port_), json::array({recv(1)}));
  EXPECT_EQ(probe.last(), R"({"gateway":"local","type":"connected"})");
  auto r = session(admitted_url(), {send({{"type", "command"}, {"requestId", "q1"}, {"command", "shell"}, {"args", {{"command", "echo hi"}}}}), recv(2)});
  EXPECT_EQ(r.last(), R"({"type":"result","requestId":"q1","success":true,"output":"hi"})");
  // The cause: the oldest silent connections were dropped to make room, by the gateway (the test
  // still holds them), in the order they came.
  EXPECT_TRUE(ends_within(idle.front(), 60s));
  EXPECT_TRUE(gateway_->wait_for_log("[Gateway] WS handshake failed from 127.0.0.1:", 60s, kIdle - 32))
      << gateway_->count_in_log("[Gateway] WS handshake failed from 127.0.0.1:");
  for (int fd : idle) ::close(fd);
  EXPECT_FALSE(gateway_->exited());
}

// Opens `count` admitted connections through the node client (all at once, or one every `spacing`
// ms) and answers what it printed: {"answered":n,"failures":[...]}.
// With `command` (the frame's command and args), each result must also be a success.
json many_admitted(const std::string& url, int count, int spacing_ms = 0, const std::optional<json>& command = std::nullopt) {
  std::vector<std::string> argv = {node_program(), QUOR_GATEWAY_CLIENT_DIR "/session.mjs", "--many", url,
                                   std::to_string(count), std::to_string(spacing_ms)};
  if (command) argv.push_back(command->dump());
  auto out = core::run_argv(argv, 180s);
  EXPECT_TRUE(out) << (out ? "" : out.error().message);
  if (!out) return json();
  EXPECT_EQ(out->exit_code, 0) << out->stderr_raw;
  return json::parse(out->stdout_trimmed(), nullptr, false);
}

TEST_F(GatewayProgram, ManyAdmittedClientsAtOnceAreAllAnswered) {
  start();
  // Far more than may wait unadmitted (64): every one of them is accepted before the first request
  // is read, and none may be dropped to make room for the next.
  const json result = many_admitted(admitted_url(), 200);
  EXPECT_EQ(result.value("answered", -1), 200) << result.dump();
  EXPECT_EQ(result.value("failures", json::array()), json::array());
  EXPECT_EQ(gateway_->count_in_log("[Gateway] WS handshake failed"), 0u) << gateway_->err();
  EXPECT_FALSE(gateway_->exited());
}

TEST_F(GatewayProgram, AnIdleSocketFloodBesideAdmittedClientsLeavesThemAllAnswered) {
  start();
  // Another local process without the token: 100 silent sockets every 200 ms, held open, for a
  // bounded number of rounds.
  constexpr int kRounds = 8, kPerRound = 100;
  std::vector<int> flood;
  std::promise<void> first_round;
  std::thread flooder([&] {
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kPerRound; ++i) {
        const int fd = testkit::connect_loopback(port_);
        if (fd >= 0) flood.push_back(fd);
      }
      if (round == 0) first_round.set_value();
      std::this_thread::sleep_for(200ms);
    }
  });
  first_round.get_future().wait();
  // 60 fresh admitted clients while the flood goes on, one every 20 ms.
  const json result = many_admitted(admitted_url(), 60, 20);
  flooder.join();
  EXPECT_EQ(result.value("answered", -1), 60) << result.dump();
  EXPECT_EQ(result.value("failures", json::array()), json::array());
  ASSERT_FALSE(flood.empty());
  // The cause: the gateway itself ends the silent sockets (the flooder still holds them all).
  EXPECT_TRUE(ends_within(flood.front(), 60s));
  for (int fd : flood) ::close(fd);
  EXPECT_FALSE(gateway_->exited());
}

// ---------------------------------------------------------------------------------------------
// At the descriptor limit a LaunchAgent gets on the Mac: 256, soft and hard alike, so that raising
// the soft limit cannot help.

std::vector<std::string> at_descriptor_limit(unsigned soft, unsigned hard) {
  return {"/bin/sh", "-c",
          "ulimit -S -n " + std::to_string(std::min(soft, hard)) + " && ulimit -H -n " + std::to_string(hard) +
              " && ulimit -S -n " + std::to_string(soft) + " && exec \"$0\"",
          gateway_binary().string()};
}

// The soft and hard "Max open files" of a running process.
std::pair<std::string, std::string> open_files_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

TEST_F(GatewayProgram, RaisesItsSoftDescriptorLimitToTheHardOne) {
  start(at_descriptor_limit(256, 1024));
  ASSERT_NE(port_, 0);
  EXPECT_EQ(open_files_limits(gateway_->pid()), (std::pair<std::string, std::string>{"1024", "1024"}));
}

const json kEcho = {{"command", "shell"}, {"args", {{"command", "echo hi"}}}};

// What the gateway tells a client it has no room for: at the handshake (HTTP 503 and the reason),
// or in the result of a command.
const std::regex kToldWhy(
    "503 the gateway is at its limit of open files: \\d+ connections are open|"
    "503 the gateway is at its limit of connections that have not shown the token: \\d+ are waiting|"
    "the gateway is at its limit of open files: \\d+ commands are running");

// Every one of `count` clients of many_admitted was served or told why it was not; none was lost.
void expect_served_or_told_why(const json& result, int count) {
  SCOPED_TRACE(result.dump());
  EXPECT_EQ(result.value("lost", json()), json::array());
  int told = 0;
  const json refused = result.value("refused", json::object());
  for (const auto& [reason, times] : refused.items()) {
    EXPECT_TRUE(std::regex_match(reason, kToldWhy)) << reason;
    told += times.get<int>();
  }
  EXPECT_EQ(result.value("served", -1) + told, count);
  EXPECT_GT(result.value("served", -1), 0);
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char process_state(int pid) {
  std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

// Whether the process ends within `limit` (a zombie counts: an orphan's reaping is up to whoever
// adopted it).
bool process_ends_within(int pid, std::chrono::milliseconds limit) {
  for (auto until = quor::testkit::deadline_in(limit); std::chrono::steady_clock::now() < until;) {
    const char state = process_state(pid);
    if (state == 0 || state == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A program that never ends by itself, as a script to an application that hangs does not: called
// with a name, it writes its own pid and its child's to <marks>/<name> and waits for the child.
void add_hanging_program(FakePrograms& fakes, const fs::path& marks) {
  fs::create_directories(marks);
  fakes.add_script("hang", "sleep 100000 & echo \"$$ $!\" > \"" + marks.string() + "/$1.tmp\" && mv \"" + marks.string() +
                               "/$1.tmp\" \"" + marks.string() + "/$1\"; wait");
}

// The pids a hanging program wrote for `name` (none while it has not started).
std::vector<int> hanging_pids(const fs::path& marks, const std::string& name) {
  std::vector<int> pids;
  if (!fs::exists(marks / name)) return pids;
  std::istringstream text(testkit::read_file(marks / name));
  for (int pid; text >> pid;) pids.push_back(pid);
  return pids;
}

TEST_F(GatewayProgram, AtTheMacsDescriptorLimitCommandsPastTheirShareAreRefusedAtOnceAndEndWithTheirClients) {
  const fs::path marks = home_.path() / "hung";
  add_hanging_program(fakes_, marks);
  start(at_descriptor_limit(256, 256));
  ASSERT_NE(port_, 0);
  // Admitted clients, one after another, each running a command that never ends: each either
  // starts (its program writes its mark) or is answered at once with the refusal.
  constexpr int kHung = 40;
  std::vector<std::unique_ptr<TestClient>> clients;
  std::vector<std::string> running;
  int refused = 0;
  for (int i = 0; i < kHung; ++i) {
    const std::string id = "h" + std::to_string(i);
    SCOPED_TRACE(id);
    auto client = std::make_unique<TestClient>();
    ASSERT_FALSE(client->open(port_, "/?token=" + token()));
    ASSERT_EQ(client->read().value_or(""), R"({"gateway":"local","type":"connected"})");
    ASSERT_FALSE(client->write(command_frame(id, "hang " + id).dump()));
    bool started = false, answered = false;
    for (auto until = quor::testkit::deadline_in(60s); !started && !answered && std::chrono::steady_clock::now() < until;) {
      started = fs::exists(marks / id);
      if (!started) answered = client->readable_within(20ms);
    }
    ASSERT_TRUE(started || answered) << "neither started nor answered";
    if (answered) {
      // Only once every place is taken, and with the number that hold them.
      EXPECT_FALSE(running.empty());
      EXPECT_EQ(client->read().value_or(""),
                result_text(id, false, "the gateway is at its limit of open files: " + std::to_string(running.size()) +
                                           " commands are running"));
      ++refused;
    } else {
      EXPECT_EQ(refused, 0) << "a command started after one was refused, though none had ended";
      running.push_back(id);
    }
    clients.push_back(std::move(client));
  }
  ASSERT_GT(refused, 0) << "the share held all " << kHung << " commands";
  const std::string at_limit =
      "the gateway is at its limit of open files: " + std::to_string(running.size()) + " commands are running";
  // A fresh admitted client still connects, is answered heartbeats, and is told why its command
  // cannot run.
  auto fresh = session(admitted_url(), {send({{"type", "heartbeat"}, {"requestId", "b"}}), send(command_frame("q1", "echo hi")),
                                        recv(3)});
  EXPECT_EQ(fresh.texts(), (std::vector<std::string>{R"({"gateway":"local","type":"connected"})", R"({"type":"heartbeat"})",
                                                      result_text("q1", false, at_limit)}));
  // The hung clients go, half of them politely and half cut off: their commands end with every
  // process they started, and their places come back.
  std::vector<int> pids;
  for (const auto& id : running)
    for (int pid : hanging_pids(marks, id)) pids.push_back(pid);
  ASSERT_EQ(pids.size(), 2 * running.size());
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (i % 2 == 0) {
      clients[i]->cut();
    } else {
      EXPECT_FALSE(clients[i]->close()) << i;
    }
  }
  for (int pid : pids) EXPECT_TRUE(process_ends_within(pid, 60s)) << "pid " << pid << " outlived its client";
  // A connection's end is logged once its command has ended and given its place back.
  ASSERT_TRUE(gateway_->wait_for_log("[Gateway] Disconnected: ", 60s, kHung + 1)) << gateway_->out();
  auto after = session(admitted_url(), {send(command_frame("q2", "echo hi")), recv(2)});
  EXPECT_EQ(after.last(), result_text("q2", true, "hi"));
  EXPECT_EQ(gateway_->count_in_log("Too many open files"), 0u) << gateway_->err();
}

TEST_F(GatewayProgram, AtTheMacsDescriptorLimitABurstOfFiveHundredIsServedOrToldWhyAndNoneIsDropped) {
  start(at_descriptor_limit(256, 256));
  ASSERT_NE(port_, 0);
  struct Case {
    const char* name;
    std::optional<json> command;
  };
  for (const Case& c : {Case{"an unknown command", std::nullopt}, Case{"a shell line", kEcho}}) {
    SCOPED_TRACE(c.name);
    expect_served_or_told_why(many_admitted(admitted_url(), 500, 0, c.command), 500);
  }
  EXPECT_EQ(gateway_->count_in_log("Too many open files"), 0u) << gateway_->err();
  EXPECT_FALSE(gateway_->exited());
}

TEST_F(GatewayProgram, AtTheMacsDescriptorLimitAQuickCommandNeverWaitsBehindAHungOneAndAFullGatewaySaysSo) {
  const fs::path marks = home_.path() / "hung";
  add_hanging_program(fakes_, marks);
  start(at_descriptor_limit(256, 256));
  ASSERT_NE(port_, 0);
  TestClient hung;
  ASSERT_FALSE(hung.open(port_, "/?token=" + token()));
  ASSERT_EQ(hung.read().value_or(""), R"({"gateway":"local","type":"connected"})");
  ASSERT_FALSE(hung.write(command_frame("h", "hang h").dump()));
  bool started = false;
  for (auto until = quor::testkit::deadline_in(60s); !started && std::chrono::steady_clock::now() < until;) {
    started = fs::exists(marks / "h");
    if (!started) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(started);
  // Admitted clients that connect and then sit idle, holding their connections.
  const std::string request = upgrade_request("/?token=" + token());
  std::vector<int> idle;
  auto hold = [&](int count) {
    for (int i = 0; i < count; ++i) {
      idle.push_back(testkit::connect_loopback(port_));
      ASSERT_GE(idle.back(), 0);
      ASSERT_EQ(::send(idle.back(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }
  };
  hold(100);
  ASSERT_TRUE(gateway_->wait_for_log("[Gateway] Connected: ", 60s, 101));
  // A quick command beside them and the hung one is answered while the hung one still runs.
  auto quick = session(admitted_url(), {send(command_frame("q", "echo quick")), recv(2)});
  EXPECT_EQ(quick.last(), result_text("q", true, "quick"));
  EXPECT_FALSE(hung.readable_within(0ms)) << "the hung command was answered";
  // Far more idle clients than the connections' share: the next client is not left waiting in the
  // kernel's queue for an answer that never comes, but told why it cannot be served.
  hold(200);
  const json full = many_admitted(admitted_url(), 1, 0, kEcho);
  EXPECT_EQ(full.value("lost", json()), json::array()) << full.dump();
  const json refused = full.value("refused", json::object());
  ASSERT_EQ(refused.size(), 1u) << full.dump();
  EXPECT_TRUE(std::regex_match(refused.items().begin().key(),
                               std::regex("503 the gateway is at its limit of open files: \\d+ connections are open")))
      << full.dump();
  for (int fd : idle) ::close(fd);
  hung.cut();
  EXPECT_FALSE(gateway_->exited());
}

TEST_F(GatewayProgram, AtTheMacsDescriptorLimitTwoHundredAdmittedClientsAtOnceAreAllAnswered) {
  start(at_descriptor_limit(256, 256));
  ASSERT_NE(port_, 0);
  // A refusal needs no child, so every one is served; a shell line needs its pipes besides the
  // connection, and a command past the commands' share is told so at once rather than left to wait.
  {
    const json result = many_admitted(admitted_url(), 200, 0, std::nullopt);
    EXPECT_EQ(result.value("answered", -1), 200) << result.dump();
    EXPECT_EQ(result.value("failures", json::array()), json::array());
    EXPECT_EQ(gateway_->count_in_log("[Gateway] WS handshake failed"), 0u) << gateway_->err();
  }
  expect_served_or_told_why(many_admitted(admitted_url(), 200, 0, kEcho), 200);
  EXPECT_FALSE(gateway_->exited());
}

TEST_F(GatewayProgram, AtTheMacsDescriptorLimitAdmittedCommandsBesideAChurnFloodAllRun) {
  start(at_descriptor_limit(256, 256));
  ASSERT_NE(port_, 0);
  // Another local process without the token, for as long as the admitted clients run: silent
  // sockets held open by the hundred, and two clients that connect and drop without pause.
  std::atomic<bool> flooding{true};
  std::vector<int> silent;
  std::promise<void> flood_began;
  std::thread flooder([&] {
    for (bool first = true; flooding; first = false) {
      for (int i = 0; i < 100 && flooding; ++i) {
        const int fd = testkit::connect_loopback(port_);
        if (fd >= 0) silent.push_back(fd);
      }
      if (first) flood_began.set_value();
      std::this_thread::sleep_for(100ms);
    }
  });
  flood_began.get_future().wait();
  std::vector<std::future<tl::expected<core::ProcessOutput, core::ProcessError>>> churners;
  for (int i = 0; i < 2; ++i)
    churners.push_back(std::async(std::launch::async, [&] {
      return core::run_argv({node_program(), QUOR_GATEWAY_CLIENT_DIR "/session.mjs", "--churn", url(port_), "1500"}, 170s);
    }));
  // Admitted clients, each running a shell line, all at once and then one every 10 ms.
  const json at_once = many_admitted(admitted_url(), 68, 0, kEcho);
  const json spaced = many_admitted(admitted_url(), 68, 10, kEcho);
  flooding = false;
  flooder.join();
  for (auto& churner : churners) {
    auto out = churner.get();
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_trimmed(), R"({"churned":1500})") << out->stderr_raw;
  }
  for (const json& result : {at_once, spaced}) expect_served_or_told_why(result, 68);
  EXPECT_EQ(gateway_->count_in_log("Too many open files"), 0u) << gateway_->err();
  // The cause: the gateway itself ends the silent sockets (the flooder still holds them all).
  ASSERT_FALSE(silent.empty());
  EXPECT_TRUE(ends_within(silent.front(), 60s));
  for (int fd : silent) ::close(fd);
  EXPECT_FALSE(gateway_->exited());
}

TEST_F(GatewayProgram, SilentConnectionsWithoutTheTokenAreClosedButAdmittedOnesStay) {
  start();
  TestClient admitted;
  ASSERT_FALSE(admitted.open(port_, "/?token=" + token()));
  EXPECT_EQ(admitted.read().value_or(""), R"({"gateway":"local","type":"connected"})");
  TestClient waiting;
  ASSERT_FALSE(waiting.open(port_, "/"));
  EXPECT_EQ(waiting.read().value_or(""), R"({"gateway":"local","type":"connected"})");
  const int silent = testkit::connect_loopback(port_);  // sends nothing at all, not even its request
  ASSERT_GE(silent, 0);
  // The limits in the waits below are far past the gateway's time-outs (seconds): they only let a
  // failing test end.
  EXPECT_TRUE(ends_within(silent, 60s)) << "a connection that never sent its request stayed open";
  ::close(silent);
  EXPECT_TRUE(gateway_->wait_for_log("[Gateway] WS handshake failed from 127.0.0.1:"));
  auto ended = waiting.read();
  ASSERT_FALSE(ended) << "an unadmitted connection that sent nothing stayed open";
  EXPECT_NE(ended.error(), asio::error::timed_out);
  // Silent for longer than the unadmitted one lived, the admitted connection is still served.
  ASSERT_FALSE(admitted.write(json{{"type", "command"}, {"requestId", "q1"}, {"command", "shell"}, {"args", {{"command", "echo hi"}}}}.dump()));
  EXPECT_EQ(admitted.read().value_or(""), R"({"type":"result","requestId":"q1","success":true,"output":"hi"})");
}

}  // namespace
}  // namespace quor::gateway
