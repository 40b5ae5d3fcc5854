#include "relay/frames.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::relay {
namespace {

struct ReadCase {
  const char* name;
  std::string text;
  bool readable;
  std::string type = "";
  std::string request_id = "";
  std::optional<std::string> command = std::nullopt;
  std::optional<json> args = std::nullopt;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadFrame : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFrame, ReadsStrictly) {
  const ReadCase& c = GetParam();
  auto frame = read_command_frame(c.text);
  ASSERT_EQ(frame.has_value(), c.readable) << c.text;
  if (!frame) return;
  EXPECT_EQ(frame->type, c.type);
  EXPECT_EQ(frame->request_id, c.request_id);
  EXPECT_EQ(frame->command, c.command);
  EXPECT_EQ(frame->args, c.args);
}

std::string deep_args(int depth) {
  return R"({"type":"command","requestId":"x","args":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ReadFrame,
    ::testing::Values(
        ReadCase{"EmptyCommand", R"({"type":"command","requestId":"a"})", true, "command", "a"},
        ReadCase{"NumberId", R"({"type":"command","requestId":7,"command":"get_system_info"})", false},
        ReadCase{"UnknownKeySkipped", R"({"type":"command","requestId":"b","command":"disk_space","extra":[1,2]})", true,
                 "command", "b", "disk_space"},
        ReadCase{"UnknownKeyTwice", R"({"x":1,"type":"command","x":{"y":2},"requestId":"b"})", true, "command", "b"},
        ReadCase{"TwoEqualTypes", R"({"type":"command","type":"command","requestId":"a"})", false},
        ReadCase{"TwoIds", R"({"type":"command","requestId":"a","requestId":"b"})", false},
        ReadCase{"TwoCommands", R"({"type":"command","requestId":"a","command":"x","command":null})", false},
        ReadCase{"TwoArgs", R"({"type":"command","requestId":"a","args":1,"args":1})", false},
        ReadCase{"NestedDuplicateIsArgsBusiness", R"({"type":"command","requestId":"a","args":{"type":1,"type":2}})",
                 true, "command", "a", std::nullopt, json{{"type", 2}}},
        ReadCase{"ArgsString", R"({"type":"command","requestId":"c","command":"notes_list","args":"x"})", true,
                 "command", "c", "notes_list", json("x")},
        ReadCase{"ArgsNull", R"({"type":"command","requestId":"c","args":null})", true, "command", "c"},
        ReadCase{"CommandNull", R"({"type":"command","requestId":"c","command":null})", true, "command", "c"},
        ReadCase{"CommandNumber", R"({"type":"command","requestId":"c","command":5})", false},
        ReadCase{"TypeNull", R"({"type":null,"requestId":"c"})", false},
        ReadCase{"ArrayForm", R"(["command","d","get_system_info",null])", true, "command", "d", "get_system_info"},
        ReadCase{"ArrayFormWithArgs", R"(["stream_start","d",null,{"m":1}])", true, "stream_start", "d", std::nullopt,
                 json{{"m", 1}}},
        ReadCase{"ArrayTooShort", R"(["command","d","get_system_info"])", false},
        ReadCase{"ArrayTooLong", R"(["command","d","x",null,1])", false},
        ReadCase{"ArrayWrongType", R"(["command",1,"x",null])", false},
        ReadCase{"ConnectedWithoutId", R"({"type":"connected"})", false},
        ReadCase{"OtherTypeRead", R"({"type":"heartbeat","requestId":"e"})", true, "heartbeat", "e"},
        ReadCase{"LeadingAndTrailingBlanks", " \t\r\n{\"type\":\"command\",\"requestId\":\"f\"}\n\t ", true, "command",
                 "f"},
        ReadCase{"TrailingText", R"({"type":"command","requestId":"f"} x)", false},
        ReadCase{"SecondValue", R"({"type":"command","requestId":"f"}{})", false},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"type\":\"command\",\"requestId\":\"f\"}", false},
        ReadCase{"NotAnObject", R"("command")", false},
        ReadCase{"Empty", "", false},
        ReadCase{"Truncated", R"({"type":"command","requestId":)", false},
        ReadCase{"Comment", R"({"type":"command",/*x*/"requestId":"f"})", false},
        ReadCase{"NonAsciiKept", "{\"type\":\"command\",\"requestId\":\"caf\xC3\xA9\"}", true, "command",
                 "caf\xC3\xA9"},
        ReadCase{"TooDeep", deep_args(300), false},
        ReadCase{"DeepButWithin", deep_args(200), true, "command", "x", std::nullopt,
                 json::parse(std::string(200, '[') + std::string(200, ']'))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteFrames, ResultKeepsKeyOrderAndValueShape) {
  ordered_json info;
  info["zeta"] = 1;
  info["alpha"] = "caf\xC3\xA9";
  EXPECT_EQ(write_result("r1", info), "{\"type\":\"result\",\"requestId\":\"r1\",\"success\":true,\"output\":"
                                      "{\"zeta\":1,\"alpha\":\"caf\xC3\xA9\"}}");
  EXPECT_EQ(write_result("r7", core::fail("Unknown command: stream_chat")),
            R"({"type":"result","requestId":"r7","success":false,"output":"Unknown command: stream_chat"})");
  EXPECT_EQ(write_result("q\"\n", ordered_json(42)), R"({"type":"result","requestId":"q\"\n","success":true,"output":42})");
}

TEST(WriteFrames, ChunkStreamEndAndHeartbeat) {
  EXPECT_EQ(write_chunk("s1", "Hel\"lo"), R"({"type":"chunk","requestId":"s1","data":"Hel\"lo"})");
  EXPECT_EQ(write_chunk("s1", ""), R"({"type":"chunk","requestId":"s1","data":""})");
  EXPECT_EQ(write_stream_end("s1"), R"({"requestId":"s1","type":"stream_end"})");
  EXPECT_EQ(write_heartbeat(), R"({"type":"heartbeat"})");
}

TEST(RefusedFrames, ABadStringOrTooDeepANestingWithAReadableHeadIsAnswerable) {
  const std::string bad_string = "Invalid frame: invalid UTF-8 / unpaired surrogate in a string";
  const std::string too_deep = "Invalid frame: JSON nested deeper than 256 levels";
  const std::string deep = std::string(300, '[') + R"("x")" + std::string(300, ']');
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::optional<RefusedFrame> refused;
  };
  const std::vector<Case> cases = {
      {"lone high surrogate in args", R"({"type":"command","requestId":"q1","command":"shell","args":{"command":"echo \ud800"}})",
       RefusedFrame{"command", "q1", bad_string}},
      {"lone low surrogate in the command", R"({"requestId":"q2","command":"\udc00","type":"stream_start"})",
       RefusedFrame{"stream_start", "q2", bad_string}},
      {"heartbeat with a bad key", R"({"type":"heartbeat","requestId":"h","\ud800":1})", RefusedFrame{"heartbeat", "h", bad_string}},
      {"bytes that are not UTF-8", "{\"type\":\"command\",\"requestId\":\"q3\",\"args\":\"\xff\"}",
       RefusedFrame{"command", "q3", bad_string}},
      // The id itself comes back with U+FFFD in place of what is no text; a pair stays whole.
      {"the surrogate in the id itself", R"({"type":"command","requestId":"\ud800"})",
       RefusedFrame{"command", replacement, bad_string}},
      {"a lone half beside a pair and an escaped backslash in the id",
       R"({"type":"command","requestId":"a\\ud800\udc00b\ud83d\ude00c\udfff","args":1})",
       RefusedFrame{"command", "a\\ud800" + replacement + "b\xF0\x9F\x98\x80" "c" + replacement, bad_string}},
      {"a stray byte in the id", "{\"type\":\"command\",\"requestId\":\"q\xff\"}",
       RefusedFrame{"command", "q" + replacement, bad_string}},
      {"the array form", R"(["command","q4","shell",{"command":"echo \ud800"}])", RefusedFrame{"command", "q4", bad_string}},
      {"the array form with the bad id", R"(["stream_start","\udbff","stream_chat",null])",
       RefusedFrame{"stream_start", replacement, bad_string}},
      {"an array of another length", R"(["command","q5","shell","\ud800",1])", std::nullopt},
      {"too deep args", R"({"type":"command","requestId":"q6","args":)" + deep + "}", RefusedFrame{"command", "q6", too_deep}},
      {"too deep in the array form", R"(["command","q7","shell",)" + deep + "]", RefusedFrame{"command", "q7", too_deep}},
      {"too deep an id", R"({"type":"command","requestId":)" + deep + "}", std::nullopt},
      {"too deep and no head", deep, std::nullopt},
      {"too deep and cut off", R"({"type":"command","requestId":"q8","args":)" + std::string(300, '['), std::nullopt},
      {"a numeric id", R"({"type":"command","requestId":7,"args":"\ud800"})", std::nullopt},
      {"no type", R"({"requestId":"q9","args":"\ud800"})", std::nullopt},
      {"a well-formed pair is read as usual", R"({"type":"command","requestId":"q10","args":"\ud83d\ude00"})", std::nullopt},
      {"a fault of form, not of a string", R"({"type":"command","requestId":"q11",})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused) {
      EXPECT_FALSE(read_command_frame(c.text));
    }
    auto refused = read_refused_frame(c.text);
    ASSERT_EQ(refused.has_value(), c.refused.has_value());
    if (!refused) continue;
    EXPECT_EQ(refused->type, c.refused->type);
    EXPECT_EQ(refused->request_id, c.refused->request_id);
    EXPECT_EQ(refused->reason, c.refused->reason);
    // The answer carries the id back as text.
    EXPECT_TRUE(json::accept(write_result(refused->request_id, tl::unexpected(refused->reason))));
  }
}

TEST(WriteFrames, InvalidUtf8IsReplacedNotThrown) {
  std::string text = write_chunk("s", std::string("a\xFF" "b"));
  EXPECT_EQ(text, "{\"type\":\"chunk\",\"requestId\":\"s\",\"data\":\"a\xEF\xBF\xBD" "b\"}");
}

TEST(WriteFrames, WrittenFramesReadBack) {
  // What the relay client writes is what a peer reading with the same rules accepts.
  auto back = read_command_frame(R"({"requestId":"s1","type":"stream_end"})");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->type, "stream_end");
  EXPECT_EQ(back->request_id, "s1");
}

}  // namespace
}  // namespace quor::relay
