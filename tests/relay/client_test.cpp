#include "relay/client.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/runtime.hpp"
#include "fake_relay.hpp"
#include "relay/dispatcher.hpp"
#include "testkit.hpp"

namespace quor::relay {
namespace {

using namespace std::chrono_literals;
using testkit::FakeRelay;
using testkit::RelayPeer;
using testkit::TestAuthority;

constexpr const char* kToken = "tok-SECRET-4711";
constexpr const char* kFingerprint = "ef09e0f4895a251d";

// Runs the loop on a thread of its own with recorded log lines and an injected sleeper, which
// decides from the waits so far whether the loop goes on.
class LoopRun {
 public:
  using Decide = std::function<bool(const std::vector<std::chrono::seconds>& sleeps)>;

  LoopRun(std::shared_ptr<SharedRelayState> state, ClientOptions options, Decide decide)
      : state_(std::move(state)), decide_(std::move(decide)) {
    options.sleep = [this](std::chrono::seconds d) {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d);
      return decide_(sleeps_);
    };
    options.log.out = [this](std::string_view line) { record("out", line); };
    options.log.err = [this](std::string_view line) { record("err", line); };
    thread_ = std::thread([this, options = std::move(options)] { run_relay(*state_, options); });
  }
  ~LoopRun() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::chrono::seconds> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // The connection address holds the token: no line may show it.
  void expect_no_token() {
    for (const auto& l : lines()) EXPECT_EQ(l.find(kToken), std::string::npos) << l;
  }

 private:
  void record(const char* stream, std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(stream) + ": " + std::string(line));
  }
  std::shared_ptr<SharedRelayState> state_;
  Decide decide_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::chrono::seconds> sleeps_;
  std::thread thread_;
};

// Goes on for the first `n` waits, then stops the loop.
LoopRun::Decide stop_after(std::size_t n) {
  return [n](const std::vector<std::chrono::seconds>& s) { return s.size() <= n; };
}

std::shared_ptr<SharedRelayState> relay_state(const std::string& url, const std::string& jwt = kToken,
                                              bool enabled = true) {
  RelayState s;
  s.jwt = jwt;
  s.fingerprint = kFingerprint;
  s.server_url = url;
  s.enabled = enabled;
  return std::make_shared<SharedRelayState>(std::move(s));
}

std::string url_for(const FakeRelay& relay, const std::string& host = "localhost") {
  return "wss://" + host + ":" + std::to_string(relay.port()) + "/ws/device";
}

class RelayClient : public ::testing::Test {
 protected:
  ClientOptions options() {
    ClientOptions o;
    o.trust_pem = authority_.cert_pem();
    return o;
  }
  TestAuthority authority_{"Quor Test Root"};
  testkit::TestCertificate server_cert_ = authority_.issue({"localhost"}, {"127.0.0.1"});
};

TEST_F(RelayClient, RefusedTokenBacksOffThenConnectsWithTokenAndFingerprint) {
  std::atomic<bool> connected_seen{false};
  std::shared_ptr<SharedRelayState> state;
  FakeRelay relay(
      server_cert_, [](int attempt, const std::string&) { return attempt <= 8 ? 401 : 101; },
      [&](RelayPeer& peer) {
        // Once an answer comes back, the client has the connection open.
        peer.send(R"({"type":"command","requestId":"x","command":"nope"})");
        if (!peer.read()) return;
        connected_seen = state->with_ignoring_poison([](RelayState& s) { return s.connected; });
      });
  state = relay_state(url_for(relay));
  LoopRun run(state, options(), stop_after(8));
  run.join();

  std::vector<std::chrono::seconds> expected_sleeps = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 1s};
  EXPECT_EQ(run.sleeps(), expected_sleeps);
  std::vector<std::string> expected = {"out: [Quor Relay] Starting relay client"};
  for (int wait : {1, 2, 4, 8, 16, 32, 60, 60}) {
    expected.push_back("out: [Quor Relay] Connecting to server...");
    expected.push_back("err: [Quor Relay] Connection failed: HTTP error: 401 Unauthorized");
    expected.push_back("out: [Quor Relay] Reconnecting in " + std::to_string(wait) + "s...");
  }
  expected.push_back("out: [Quor Relay] Connecting to server...");
  expected.push_back("out: [Quor Relay] Connected!");
  expected.push_back("out: [Quor Relay] Executing: nope (stream=false)");
  expected.push_back("out: [Quor Relay] Server closed connection");
  expected.push_back("out: [Quor Relay] Reconnecting in 1s...");
  EXPECT_EQ(run.lines(), expected);
  run.expect_no_token();

  auto targets = relay.targets();
  ASSERT_EQ(targets.size(), 9u);
  for (const auto& t : targets) EXPECT_EQ(t, std::string("/ws/device?token=") + kToken + "&fingerprint=" + kFingerprint);
  EXPECT_TRUE(connected_seen);
  EXPECT_FALSE(state->with_ignoring_poison([](RelayState& s) { return s.connected; }));
}

TEST_F(RelayClient, QueryValuesArePercentEncoded) {
  FakeRelay relay(server_cert_, [](int, const std::string&) { return 101; }, [](RelayPeer&) {});
  auto state = relay_state(url_for(relay), "a+b c&d=e/f");
  state->with_ignoring_poison([](RelayState& s) { s.fingerprint = "fp-1700000000"; });
  LoopRun run(state, options(), stop_after(0));
  run.join();
  ASSERT_EQ(relay.targets().size(), 1u);
  EXPECT_EQ(relay.targets()[0], "/ws/device?token=a%2Bb%20c%26d%3De%2Ff&fingerprint=fp-1700000000");
}

TEST_F(RelayClient, AnswersFramesPingsAndStreams) {
  // The local model server the streamed chat reads: three pieces, the first line cut in two.
  testkit::LoopbackHttpServer ollama([](const testkit::HttpRequestSeen&) {
    testkit::HttpReply r;
    r.chunks = {R"({"message":{"content":"Hel)", "lo\"}}\n{\"message\":{\"content\":\", \"}}\n",
                R"({"message":{"content":"world"},"done":true})" "\n"};
    return r;
  });
  core::InferenceServer inference;
  inference.host = "127.0.0.1";
  inference.main_port = ollama.port();
  core::Runtime runtime(1, 1);

  std::vector<std::string> replies;
  std::vector<std::string> events;
  FakeRelay relay(server_cert_, [](int, const std::string&) { return 101; }, [&](RelayPeer& peer) {
    auto ask = [&](const std::string& frame) {
      peer.send(frame);
      replies.push_back(peer.read().value_or("<none>"));
    };
    peer.send(R"({"type":"connected","requestId":"c0"})");
    ask(R"({"type":"command","requestId":"a"})");
    ask(R"({"type":"command","requestId":"r7","command":"stream_chat"})");
    peer.send(R"({"type":"command","requestId":7,"command":"get_system_info"})");  // unreadable
    peer.send(R"({"type":"heartbeat","requestId":"e"})");                          // ignored
    peer.send(R"({"type":"connected"})");                                          // unreadable
    ask(R"({"type":"stream_start","requestId":"n1","command":"get_system_info"})");
    ask(R"(["command","d","get_system_info",null])");
    ask(R"({"type":"stream_start","requestId":"s1","command":"stream_chat","args":{"model":"m","stream":true}})");
    for (int i = 0; i < 3; ++i) replies.push_back(peer.read().value_or("<none>"));
    peer.ping("p1");
    replies.push_back(peer.read().value_or("<none>"));
    events = peer.events();
  });

  auto state = relay_state(url_for(relay));
  ClientOptions o = options();
  DispatchDeps deps;
  deps.system_info = [] {
    ordered_json info;
    info["arch"] = "aarch64";
    info["platform"] = "macos";
    return core::CommandResult(info);
  };
  o.dispatch = [&](const std::string& name, const json& args) { return dispatch_command(deps, name, args); };
  o.start_stream = [&](json body, std::shared_ptr<ChunkChannel> channel) {
    stream_ollama_relay(runtime, inference, std::move(body), std::move(channel));
  };
  LoopRun run(state, o, stop_after(0));
  run.join();
  ASSERT_TRUE(relay.sessions_ended(1));

  std::vector<std::string> expected = {
      R"({"type":"result","requestId":"a","success":false,"output":"Unknown command: "})",
      R"({"type":"result","requestId":"r7","success":false,"output":"Unknown command: stream_chat"})",
      R"({"type":"result","requestId":"n1","success":true,"output":{"arch":"aarch64","platform":"macos"}})",
      R"({"type":"result","requestId":"d","success":true,"output":{"arch":"aarch64","platform":"macos"}})",
      R"({"type":"chunk","requestId":"s1","data":"Hello"})",
      R"({"type":"chunk","requestId":"s1","data":", "})",
      R"({"type":"chunk","requestId":"s1","data":"world"})",
      R"({"requestId":"s1","type":"stream_end"})",
      R"({"type":"heartbeat"})",
  };
  EXPECT_EQ(replies, expected);
  // The pong went out before the heartbeat.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "pong:p1");
  EXPECT_EQ(events.back(), R"(text:{"type":"heartbeat"})");

  auto ollama_seen = ollama.requests();
  ASSERT_EQ(ollama_seen.size(), 1u);
  EXPECT_EQ(json::parse(ollama_seen[0].body), json::parse(R"({"model":"m","stream":true})"));

  std::vector<std::string> lines = run.lines();
  std::vector<std::string> expected_lines = {
      "out: [Quor Relay] Starting relay client",
      "out: [Quor Relay] Connecting to server...",
      "out: [Quor Relay] Connected!",
      "out: [Quor Relay] Server acknowledged connection",
      "out: [Quor Relay] Executing:  (stream=false)",
      "out: [Quor Relay] Executing: stream_chat (stream=false)",
      "out: [Quor Relay] Executing: get_system_info (stream=true)",
      "out: [Quor Relay] Executing: get_system_info (stream=false)",
      "out: [Quor Relay] Executing: stream_chat (stream=true)",
      "out: [Quor Relay] Server closed connection",
      "out: [Quor Relay] Reconnecting in 1s...",
  };
  EXPECT_EQ(lines, expected_lines);
  run.expect_no_token();
}

TEST_F(RelayClient, SwitchedOffTheNextCommandGetsACloseAndNoResult) {
  std::shared_ptr<SharedRelayState> state;
  std::vector<std::string> replies;
  bool closed_by_client = false;
  std::atomic<int> dispatched{0};
  FakeRelay relay(server_cert_, [](int, const std::string&) { return 101; }, [&](RelayPeer& peer) {
    peer.send(R"({"type":"command","requestId":"1","command":"get_system_info"})");
    replies.push_back(peer.read().value_or("<none>"));
    // What relay_configure with enabled false does.
    state->with_ignoring_poison([](RelayState& s) { s.enabled = false; });
    peer.send(R"({"type":"command","requestId":"2","command":"get_system_info"})");
    auto after = peer.read();
    replies.push_back(after.value_or("<none>"));
    closed_by_client = peer.client_closed();
  });
  state = relay_state(url_for(relay));
  ClientOptions o = options();
  o.dispatch = [&](const std::string&, const json&) -> core::Result<ordered_json> {
    ++dispatched;
    return ordered_json("ok");
  };
  LoopRun run(state, o, stop_after(1));  // the back-off wait, then the idle re-check ends it
  run.join();
  // The script's last read ends when the client closes, which may be after the loop ended.
  ASSERT_TRUE(relay.sessions_ended(1));

  EXPECT_EQ(replies, (std::vector<std::string>{R"({"type":"result","requestId":"1","success":true,"output":"ok"})",
                                               "<none>"}));
  EXPECT_TRUE(closed_by_client);
  EXPECT_EQ(dispatched, 1);
  EXPECT_EQ(run.sleeps(), (std::vector<std::chrono::seconds>{1s, 5s}));
  EXPECT_EQ(relay.targets().size(), 1u);  // idle after the close: no new attempt
  auto lines = run.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "out: [Quor Relay] Reconnecting in 1s...");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "out: [Quor Relay] Executing: get_system_info (stream=false)"), 1);
}

TEST_F(RelayClient, APingDuringACommandIsAnsweredAfterItsResult) {
  std::vector<std::string> replies;
  std::vector<std::string> events;
  FakeRelay relay(server_cert_, [](int, const std::string&) { return 101; }, [&](RelayPeer& peer) {
    peer.send_binary("\x01\x02");  // carries no frame
    peer.send(R"({"type":"command","requestId":"slow","command":"x"})");
    peer.ping("while-busy");
    replies.push_back(peer.read().value_or("<none>"));
    replies.push_back(peer.read().value_or("<none>"));
    events = peer.events();
  });
  ClientOptions o = options();
  o.dispatch = [](const std::string&, const json&) -> core::Result<ordered_json> {
    std::this_thread::sleep_for(200ms);
    return ordered_json("done");
  };
  LoopRun run(relay_state(url_for(relay)), o, stop_after(0));
  run.join();
  ASSERT_TRUE(relay.sessions_ended(1));
  const std::string result = R"({"type":"result","requestId":"slow","success":true,"output":"done"})";
  EXPECT_EQ(replies, (std::vector<std::string>{result, R"({"type":"heartbeat"})"}));
  EXPECT_EQ(events, (std::vector<std::string>{"text:" + result, "pong:while-busy", R"(text:{"type":"heartbeat"})"}));
}

TEST_F(RelayClient, ABrokenConnectionIsAReadErrorThenABackOff) {
  FakeRelay relay(server_cert_, [](int, const std::string&) { return 101; }, [&](RelayPeer& peer) {
    peer.send(R"({"type":"command","requestId":"1","command":"x"})");
    peer.read();
    peer.drop();
  });
  LoopRun run(relay_state(url_for(relay)), options(), stop_after(0));
  run.join();
  auto lines = run.lines();
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[4].rfind("err: [Quor Relay] Error: ", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5], "out: [Quor Relay] Reconnecting in 1s...");
  run.expect_no_token();
}

TEST_F(RelayClient, NoTokenMeansNoAttemptAndNoLines) {
  FakeRelay relay(server_cert_, [](int, const std::string&) { return 101; }, [](RelayPeer&) {});
  LoopRun run(relay_state(url_for(relay), ""), options(), stop_after(2));
  run.join();
  EXPECT_EQ(run.sleeps(), (std::vector<std::chrono::seconds>{5s, 5s, 5s}));
  EXPECT_EQ(run.lines(), (std::vector<std::string>{"out: [Quor Relay] Starting relay client"}));
  EXPECT_TRUE(relay.targets().empty());
}

struct RefusedCase {
  const char* name;
  bool other_authority;           // the server's certificate comes from an authority not trusted
  std::vector<std::string> dns;   // names in the server's certificate
  std::string scheme;             // of the address the client is given
  std::string failure;            // found in the failure line
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedConnection : public RelayClient, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedConnection, NeverConnects) {
  const RefusedCase& c = GetParam();
  TestAuthority other("Somebody Else");
  testkit::TestCertificate cert = c.other_authority ? other.issue(c.dns, {}) : authority_.issue(c.dns, {});
  FakeRelay relay(cert, [](int, const std::string&) { return 101; }, [](RelayPeer&) {});
  std::string url = c.scheme + "://localhost:" + std::to_string(relay.port()) + "/ws/device";
  LoopRun run(relay_state(url), options(), stop_after(0));
  run.join();
  EXPECT_EQ(relay.sessions(), 0);
  EXPECT_TRUE(relay.targets().empty());
  auto lines = run.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].rfind("err: [Quor Relay] Connection failed: ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find(c.failure), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "out: [Quor Relay] Reconnecting in 1s...");
  run.expect_no_token();
}

INSTANTIATE_TEST_SUITE_P(
    Verification, RefusedConnection,
    ::testing::Values(RefusedCase{"OtherAuthority", true, {"localhost"}, "wss", "certificate verify failed"},
                      RefusedCase{"OtherHostName", false, {"relay.example"}, "wss", "certificate verify failed"},
                      RefusedCase{"PlainWebSocket", false, {"localhost"}, "ws", "must be a wss:// address"},
                      RefusedCase{"Https", false, {"localhost"}, "https", "must be a wss:// address"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayClient, SystemTrustStoreDoesNotKnowTheTestAuthority) {
  FakeRelay relay(server_cert_, [](int, const std::string&) { return 101; }, [](RelayPeer&) {});
  ClientOptions o;  // production's trust: the system store
  LoopRun run(relay_state(url_for(relay)), o, stop_after(0));
  run.join();
  EXPECT_EQ(relay.sessions(), 0);
  auto lines = run.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[2].find("certificate verify failed"), std::string::npos) << lines[2];
}

TEST_F(RelayClient, OpeningIsBounded) {
  FakeRelay silent(server_cert_, [](int, const std::string&) { return 101; }, [](RelayPeer&) {}, /*stall=*/true);
  ClientOptions o = options();
  o.open_timeout = 1s;
  auto started = std::chrono::steady_clock::now();
  LoopRun run(relay_state(url_for(silent)), o, stop_after(0));
  run.join();
  // The relay never answers, so ending at all shows the opening is bounded; the margin is for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  auto lines = run.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "err: [Quor Relay] Connection failed: timed out after 1s");
}

// The owner of the loop's thread going: wherever the loop waits, the owner's destructor returns
// (having joined the thread) and the loop says nothing more on its way out. Each wait is made far
// longer than the test's own time-out, so only the stop can end it. The loop's waits are the
// default sleeper's (the stop's own), recorded as "wait: <n>s" lines as they begin.
struct StopCase {
  const char* name;
  bool enabled;  // off: the loop idles in its re-check wait
  bool stall;    // the relay accepts TCP and never answers TLS: the loop waits in its opening
  std::vector<std::string> lines;  // the owner goes once the last is recorded; nothing follows
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedLoop : public RelayClient, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedLoop, TheOwnerGoingEndsTheLoopWhereverItWaits) {
  const StopCase& c = GetParam();
  std::promise<bool> peer_saw_the_end;
  FakeRelay relay(
      server_cert_, [](int, const std::string&) { return 101; },
      // Holds the connection open: the read returns only once the client ends the connection.
      [&](RelayPeer& peer) { peer_saw_the_end.set_value(!peer.read().has_value()); }, c.stall);
  auto state = relay_state(url_for(relay), kToken, c.enabled);

  std::mutex mutex;
  std::condition_variable logged;
  std::vector<std::string> lines;
  ClientOptions o = options();
  o.idle_recheck = std::chrono::hours(24);
  o.open_timeout = std::chrono::hours(24);
  auto record = [&](const char* stream, std::string_view line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(stream) + ": " + std::string(line));
    logged.notify_all();
  };
  o.log.out = [&](std::string_view line) { record("out", line); };
  o.log.err = [&](std::string_view line) { record("err", line); };
  ClientOptions defaults = with_defaults({});
  o.stop = defaults.stop;
  o.sleep = [&, wait = defaults.sleep](std::chrono::seconds d) {
    record("wait", std::to_string(d.count()) + "s");
    return wait(d);
  };
  {
    RelayLoop loop(state, o);
    std::unique_lock lock(mutex);
    logged.wait(lock, [&] { return !lines.empty() && lines.back() == c.lines.back(); });
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(lines, c.lines);
  EXPECT_FALSE(state->with_ignoring_poison([](RelayState& s) { return s.connected; }));
  if (c.enabled && !c.stall) {
    EXPECT_TRUE(peer_saw_the_end.get_future().get());
  }
  if (!c.enabled) {
    EXPECT_TRUE(relay.targets().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shutdown, StoppedLoop,
    ::testing::Values(StopCase{"Idle", false, false, {"out: [Quor Relay] Starting relay client", "wait: 86400s"}},
                      StopCase{"Opening",
                               true,
                               true,
                               {"out: [Quor Relay] Starting relay client", "out: [Quor Relay] Connecting to server..."}},
                      StopCase{"ConnectionHeldOpen",
                               true,
                               false,
                               {"out: [Quor Relay] Starting relay client", "out: [Quor Relay] Connecting to server...",
                                "out: [Quor Relay] Connected!"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct AddressCase {
  const char* name;
  std::string url;
  bool ok;
  std::string host = "", port = "", host_header = "", path = "";
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class Address : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Address, TakesApartWssAddressesOnly) {
  const AddressCase& c = GetParam();
  auto a = parse_relay_address(c.url);
  ASSERT_EQ(a.has_value(), c.ok) << (a ? a->host : a.error());
  if (!a) return;
  EXPECT_EQ(a->host, c.host);
  EXPECT_EQ(a->port, c.port);
  EXPECT_EQ(a->host_header, c.host_header);
  EXPECT_EQ(a->path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, Address,
    ::testing::Values(AddressCase{"Default", "wss://relay.heyquor.app/ws/device", true, "relay.heyquor.app", "443",
                                  "relay.heyquor.app", "/ws/device"},
                      AddressCase{"Port", "wss://h:8443/ws/device", true, "h", "8443", "h:8443", "/ws/device"},
                      AddressCase{"UpperScheme", "WSS://h/x", true, "h", "443", "h", "/x"},
                      AddressCase{"NoPath", "wss://h", true, "h", "443", "h", "/"},
                      AddressCase{"Ipv6", "wss://[::1]:9/p", true, "::1", "9", "[::1]:9", "/p"},
                      AddressCase{"Plain", "ws://h/ws/device", false}, AddressCase{"Http", "https://h/", false},
                      AddressCase{"Query", "wss://h/ws?x=1", false}, AddressCase{"UserInfo", "wss://u:p@h/", false},
                      AddressCase{"NoHost", "wss:///x", false}, AddressCase{"BadPort", "wss://h:99999/", false},
                      AddressCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::relay
