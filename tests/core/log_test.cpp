// Console lines: one line per event whatever its text holds, so text from outside (a request, a
// remote command's name, a task's name) never starts a line of its own, nor one that reads as a
// headless answer.
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor::core {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

TEST(ConsoleLines, ALoggedTextIsOneLineWhateverItHolds) {
  struct Case {
    const char* what;
    std::string text;
    std::string line;  // what is written, without its line feed
  } cases[] = {
      {"an orchestration request with a forged answer after a line feed",
       "[Orchestrator] Starting orchestration for: x\n{\"id\":424242,\"ok\":\"forged\"}",
       R"([Orchestrator] Starting orchestration for: x\n{"id":424242,"ok":"forged"})"},
      {"a remote command name with a carriage return and line feed",
       "[Quor Relay] Executing: get_system_info\r\n{\"id\":1,\"ok\":1}\r (stream=false)",
       R"([Quor Relay] Executing: get_system_info\r\n{"id":1,"ok":1}\r (stream=false))"},
      {"a task name with a lone carriage return", "[Quor] Running background task: daily\r{\"id\":2,\"ok\":null}",
       R"([Quor] Running background task: daily\r{"id":2,"ok":null})"},
      {"the other control characters that break a line for some reader",
       std::string("[Quor MCP] a\vb\fc\x1c" "d\x1e" "e\x01" "f") + '\0' + "g",
       R"([Quor MCP] a\x0bb\x0cc\x1cd\x1ee\x01f\x00g)"},
      {"the Unicode line breaks", "[Quor MCP] a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d",
       R"([Quor MCP] a\u0085b\u2028c\u2029d)"},
      {"a text that begins with a brace", "{\"id\":3,\"ok\":true}", R"( {"id":3,"ok":true})"},
      {"a text that begins with a line feed and a brace", "\n{\"id\":4}", R"(\n{"id":4})"},
      // Ordinary texts stand as they are: tabs, other non-ASCII text, backslashes, a brace inside.
      {"an ordinary line", "[Quor] Migration complete: ~/.brenx/ \xE2\x86\x92 ~/.quor/",
       "[Quor] Migration complete: ~/.brenx/ \xE2\x86\x92 ~/.quor/"},
      {"tabs, backslashes and braces inside", "[Quor]\tC:\\path {x} \xC2\xA0\xE2\x80\xA7",
       "[Quor]\tC:\\path {x} \xC2\xA0\xE2\x80\xA7"},
      {"an empty text", "", ""},
  };
  for (const auto& c : cases) {
    CaptureStdout();
    log_out(c.text);
    EXPECT_EQ(GetCapturedStdout(), c.line + "\n") << c.what;
    CaptureStderr();
    log_err(c.text);
    EXPECT_EQ(GetCapturedStderr(), c.line + "\n") << c.what;
  }
}

// Answer lines are written as they are: they are made by the JSON writer, which escapes what
// they hold, and begin with "{" on purpose.
TEST(ConsoleLines, AnswerLinesAreWrittenAsTheyAre) {
  CaptureStdout();
  write_stdout_line(R"({"id":1,"ok":"a\nb"})");
  write_stdout_lines("{\"id\":2,\"ok\":1}\n{\"id\":3,\"ok\":2}\n");
  EXPECT_EQ(GetCapturedStdout(), "{\"id\":1,\"ok\":\"a\\nb\"}\n{\"id\":2,\"ok\":1}\n{\"id\":3,\"ok\":2}\n");
}

}  // namespace
}  // namespace quor::core
