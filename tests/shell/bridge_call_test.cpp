// The page bridge's reading of one message, without a window: the refusals the page's promise
// fails with, and the call a message makes.
#include "shell/bridge_call.hpp"

#include <gtest/gtest.h>

namespace quor::shell {
namespace {

const std::string kToken = "00112233445566778899aabbccddeeff";

// The reading as text: the refusal, or the call's name, payload and repeated keys.
std::string described(const tl::expected<BridgeCall, std::string>& read) {
  if (!read) return "refused: " + read.error();
  std::string out = "call " + read->name + " ";
  if (const auto* bytes = std::get_if<RawBytes>(&read->payload)) {
    out += "bytes:" + bytes->data;
  } else {
    out += std::get<json>(read->payload).dump();
  }
  for (const auto& [path, keys] : read->repeated_keys) {
    out += " repeated at '" + path + "':";
    for (const auto& key : keys) out += " " + key;
  }
  return out;
}

TEST(BridgeCall, AMessageIsReadIntoACallOrRefused) {
  const std::string t = R"("t":")" + kToken + R"(")";
  struct Case {
    std::string message;
    std::string read;
  } cases[] = {
      {"{" + t + R"(,"n":"memory_read","a":{"category":"c"}})", R"(call memory_read {"category":"c"})"},
      {"{" + t + R"(,"n":"memory_read"})", "call memory_read {}"},
      {"{" + t + R"(,"n":"x","a":[1]})", "call x [1]"},
      {"{" + t + R"(,"n":"x","b":"aGk="})", "call x bytes:hi"},
      {"{" + t + R"(,"n":"x","b":"not base64!"})", "refused: invalid bridge call"},
      {"{" + t + R"(,"n":"x","b":5})", "refused: invalid bridge call"},
      {"{" + t + R"(,"n":5})", "refused: invalid bridge call"},
      {"{" + t + "}", "refused: invalid bridge call"},
      {R"({"t":"wrong","n":"x"})", "refused: Refused: the bridge answers only the application's own page"},
      {R"({"t":5,"n":"x"})", "refused: Refused: the bridge answers only the application's own page"},
      {R"({"n":"x"})", "refused: Refused: the bridge answers only the application's own page"},
      {"[1]", "refused: Refused: the bridge answers only the application's own page"},
      {"", "refused: Refused: the bridge answers only the application's own page"},
      {"not json", "refused: Refused: the bridge answers only the application's own page"},
      {"{" + t + R"(,"n":"x","a":{"s":"\ud800"}})", "refused: invalid bridge call: not valid JSON text"},
      {R"({"t":"wrong","n":"x","a":{"s":"\ud800"}})", "refused: Refused: the bridge answers only the application's own page"},
      {"{" + t + R"(,"n":"x","a":)" + std::string(300, '[') + std::string(300, ']') + "}",
       "refused: invalid bridge call: JSON nested deeper than 256 levels"},
      // Keys repeated inside the arguments' members go with the call; the arguments' own, and
      // those outside the arguments, do not.
      {"{" + t + R"(,"n":"x","a":{"task":{"id":"a","id":"b"}}})", R"(call x {"task":{"id":"b"}} repeated at '/task': id)"},
      {"{" + t + R"(,"n":"x","a":{"k":1,"k":2}})", R"(call x {"k":2})"},
      {"{" + t + R"(,"n":"x","a":{"t":{"a":1,"a":2}},"a":{"t":{}}})", R"(call x {"t":{}})"},
      {"{" + t + R"(,"n":"x","o":{"a":1,"a":2},"a":{}})", "call x {}"},
  };
  for (const auto& c : cases) EXPECT_EQ(described(read_bridge_call(c.message, kToken)), c.read) << c.message;
}

}  // namespace
}  // namespace quor::shell
