#include "relay/stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/runtime.hpp"
#include "testkit.hpp"

namespace quor::relay {
namespace {

using namespace std::chrono_literals;

core::InferenceServer at(unsigned short port) {
  core::InferenceServer s;
  s.host = "127.0.0.1";
  s.main_port = port;
  return s;
}

std::vector<std::string> drain(ChunkChannel& channel) {
  std::vector<std::string> out;
  while (auto t = channel.receive()) out.push_back(*t);
  return out;
}

std::string line(const std::string& content) { return json{{"message", {{"content", content}}}}.dump() + "\n"; }

testkit::HttpReply chunked(std::vector<std::string> pieces, int status = 200) {
  testkit::HttpReply r;
  r.status = status;
  r.headers["Content-Type"] = "application/x-ndjson";
  r.chunks = std::move(pieces);
  r.chunk_delay = 5ms;
  return r;
}

struct StreamCase {
  const char* name;
  testkit::HttpReply reply;
  std::vector<std::string> texts;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ChatStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ChatStream, EachLineGivesAtMostOneText) {
  testkit::LoopbackHttpServer server([&](const testkit::HttpRequestSeen&) { return GetParam().reply; });
  ChunkChannel channel;
  read_chat_stream(at(server.port()), json{{"model", "m"}}, channel);
  EXPECT_EQ(drain(channel), GetParam().texts);
}

// The server's last line of a whole answer: an empty message and done.
const std::string kDone = R"({"message":{"role":"assistant","content":""},"done":true})" "\n";

INSTANTIATE_TEST_SUITE_P(
    Bodies, ChatStream,
    ::testing::Values(
        StreamCase{"LineCutByTheNetwork",
                   chunked({R"({"message":{"content":"Hel)", R"(lo"}})" "\n", line(" there") + line("!"), kDone}),
                   {"Hello", " there", "!", ""}},
        StreamCase{"EmptyContentIsRelayed", chunked({line(""), line("x"), kDone}), {"", "x", ""}},
        StreamCase{"NoFinalLineFeed", chunked({R"({"message":{"content":"whole answer"},"done":true})"}),
                   {"whole answer"}},
        StreamCase{"CarriageReturns", chunked({"{\"message\":{\"content\":\"a\"}}\r\n\r\n", line("b"), kDone}), {"a", "b", ""}},
        StreamCase{"OtherLinesGiveNothing",
                   chunked({"\n", "not json\n", R"({"message":{"content":5}})" "\n",
                            R"({"message":"x"})" "\n", "[1]\n", line("kept"), kDone}),
                   {"kept", ""}},
        // Failures reach the peer as a text, in the server's words.
        StreamCase{"ErrorStatusGivesTheServersText", chunked({R"({"error":"model 'm' not found"})"}, 404),
                   {"[Error: model 'm' not found]"}},
        StreamCase{"ErrorStatusWithoutABody", chunked({}, 500), {"[Error: Ollama answered status 500]"}},
        StreamCase{"ErrorLineMidStream", chunked({line("Yes."), R"({"error":"an error was encountered while running the model"})" "\n"}),
                   {"Yes.", "[Error: an error was encountered while running the model]"}},
        StreamCase{"EndWithoutDone", chunked({line("Yes."), line("I can")}),
                   {"Yes.", "I can", "[Error: Ollama stopped before the answer was complete]"}},
        StreamCase{"InvalidUtf8Replaced", chunked({"{\"message\":{\"content\":\"a\xFF\"}}\n", kDone}),
                   {"a\xEF\xBF\xBD", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatStreamRequest, PostsTheBodyUnchangedWithoutTimeout) {
  testkit::LoopbackHttpServer server([](const testkit::HttpRequestSeen&) { return chunked({line("x")}); });
  const json body = json::parse(R"({"model":"gemma","messages":[{"role":"user","content":"hi"}],"stream":true,
                                    "options":{"temperature":0.3}})");
  ChunkChannel channel;
  read_chat_stream(at(server.port()), body, channel);
  drain(channel);
  ChunkChannel for_null;
  read_chat_stream(at(server.port()), json(), for_null);
  drain(for_null);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/chat");
  EXPECT_EQ(json::parse(seen[0].body), body);
  EXPECT_EQ(seen[1].body, "null");
}

TEST(ChatStreamRequest, UnreachableServerGivesOneErrorText) {
  ChunkChannel channel;
  read_chat_stream(at(testkit::unused_loopback_port()), json::object(), channel);
  auto texts = drain(channel);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("[Error: ", 0), 0u) << texts[0];
  EXPECT_EQ(texts[0].back(), ']');
}

TEST(ChatStreamRequest, AFastModelWaitsForASlowRelayAndLosesNothing) {
  std::vector<std::string> pieces;
  std::vector<std::string> expected;
  for (int i = 0; i < 250; ++i) {
    pieces.push_back(line("p" + std::to_string(i)));
    expected.push_back("p" + std::to_string(i));
  }
  pieces.push_back(kDone);
  expected.push_back("");
  testkit::HttpReply reply = chunked(pieces);
  reply.chunk_delay = 0ms;
  testkit::LoopbackHttpServer server([&](const testkit::HttpRequestSeen&) { return reply; });
  core::Runtime runtime(1, 1);
  auto channel = std::make_shared<ChunkChannel>();
  stream_ollama_relay(runtime, at(server.port()), json::object(), channel);
  std::this_thread::sleep_for(300ms);  // the reader fills the channel and waits
  EXPECT_EQ(drain(*channel), expected);
}

TEST(ChunkChannelBounds, SenderWaitsWhenFullAndStopsWhenReceiverIsGone) {
  ChunkChannel channel(2);
  ASSERT_TRUE(channel.send("a"));
  ASSERT_TRUE(channel.send("b"));
  std::atomic<bool> third_sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(channel.send("c"));
    third_sent = true;
    EXPECT_FALSE(channel.send("d"));
    EXPECT_FALSE(channel.send("e"));  // blocked on a full channel, released by close_receiver
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(third_sent);
  EXPECT_EQ(channel.receive(), "a");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(third_sent);
  channel.close_receiver();
  sender.join();
}

// The loop's stop closes the receiving end from another thread while the loop waits for the next
// piece of a stream whose reader has not ended: the wait ends with nothing, whether the close
// comes before the receive or while it waits.
TEST(ChunkChannelBounds, AReceiveEndsOnceTheReceivingEndIsClosed) {
  for (bool closed_before : {true, false}) {
    SCOPED_TRACE(closed_before);
    ChunkChannel channel(4);
    if (closed_before) channel.close_receiver();
    auto received = std::async(std::launch::async, [&] { return channel.receive(); });
    if (!closed_before) channel.close_receiver();
    EXPECT_EQ(received.get(), std::nullopt);
    EXPECT_FALSE(channel.send("late"));
  }
}

TEST(ChatStreamRequest, ReaderStopsWhenTheRelayGivesUp) {
  std::vector<std::string> pieces(200, line("x"));
  testkit::HttpReply reply = chunked(pieces);
  reply.chunk_delay = 10ms;
  testkit::LoopbackHttpServer server([&](const testkit::HttpRequestSeen&) { return reply; });
  ChunkChannel channel(1);
  auto done = std::async(std::launch::async, [&] { read_chat_stream(at(server.port()), json::object(), channel); });
  EXPECT_EQ(channel.receive(), "x");
  channel.close_receiver();
  EXPECT_EQ(done.wait_for(2s), std::future_status::ready);  // well before the 2 s the body takes
}

}  // namespace
}  // namespace quor::relay
