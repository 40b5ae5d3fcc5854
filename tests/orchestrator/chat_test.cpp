#include <gtest/gtest.h>

#include "fake_ollama.hpp"
#include "orchestrator/chat.hpp"
#include "orchestrator/tools.hpp"

namespace quor::orchestrator {
namespace {

using testing::chat_answer;
using testing::chat_tool_calls;
using testing::FakeOllama;
using testing::http_failure;

TEST(ChatRecords, RequestBodyKeepsKeyOrderAndShortNumbers) {
  OllamaChatRequest request;
  request.messages = {{"system", "s", std::nullopt}, {"user", "u", std::nullopt}};
  request.options = OllamaOptions{0.3f, 4096};
  EXPECT_EQ(request_body(request),
            R"({"model":"gemma4","messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}],)"
            R"("stream":false,"options":{"temperature":0.3,"num_ctx":4096}})");

  request.options = OllamaOptions{0.7f, 8192};
  OllamaToolCall call{{"read_file", ordered_json::parse(R"({"z":1,"a":"x"})")}};
  request.messages.push_back({"assistant", "", std::vector<OllamaToolCall>{call}});
  request.messages.push_back({"tool", "out", std::nullopt});
  auto body = request_body(request);
  EXPECT_NE(body.find(R"("options":{"temperature":0.7,"num_ctx":8192})"), std::string::npos) << body;
  // The model's arguments go back exactly as given, key order included.
  EXPECT_NE(body.find(R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"read_file","arguments":{"z":1,"a":"x"}}}]})"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"({"role":"tool","content":"out"})"), std::string::npos);
  EXPECT_EQ(to_json(OllamaOptions{0.5f, 1}).dump(), R"({"temperature":0.5,"num_ctx":1})");
}

TEST(ChatRecords, ToolDefinitionsAreExactlyTheSix) {
  ordered_json tools = ordered_json::array();
  for (const auto& t : quor_tool_definitions()) tools.push_back(to_json(t));
  const char* expected =
      R"JS([{"type":"function","function":{"name":"read_file","description":"Read the contents of a file from disk","parameters":{"type":"object","properties":{"path":{"description":"Absolute or relative file path","type":"string"}},"required":["path"]}}},)JS"
      R"JS({"type":"function","function":{"name":"list_files","description":"List files and directories in a given path","parameters":{"type":"object","properties":{"directory":{"description":"Directory path to list","type":"string"}},"required":[]}}},)JS"
      R"JS({"type":"function","function":{"name":"search_code","description":"Search for a pattern in source code files using grep","parameters":{"type":"object","properties":{"file_pattern":{"description":"Glob pattern to filter files, e.g. *.rs","type":"string"},"query":{"description":"Search pattern (regex)","type":"string"}},"required":["query"]}}},)JS"
      R"JS({"type":"function","function":{"name":"run_command","description":"Execute a shell command and return its output","parameters":{"type":"object","properties":{"command":{"description":"Shell command to execute","type":"string"}},"required":["command"]}}},)JS"
      R"JS({"type":"function","function":{"name":"git_status","description":"Get the git status of the current repository","parameters":{"type":"object","properties":{"path":{"description":"Path to the git repository","type":"string"}},"required":[]}}},)JS"
      R"JS({"type":"function","function":{"name":"write_file","description":"Write content to a file on disk","parameters":{"type":"object","properties":{"content":{"description":"Content to write","type":"string"},"path":{"description":"File path to write to","type":"string"}},"required":["path","content"]}}}])JS";
  EXPECT_EQ(tools.dump(), expected);
}

// The causes name the field at fault, as the server's answers are reported in the log.
TEST(ChatRecords, ResponseCausesNameTheField) {
  const std::pair<std::string, std::string> cases[] = {
      {R"([1])", "invalid type: expected struct OllamaChatResponse"},
      {R"({"message":5})", "invalid type: expected struct OllamaResponseMessage"},
      {R"({"message":{"role":"assistant"}})", "missing field `content`"},
      {R"({"message":{"content":null}})", "missing field `content`"},
      {R"({"message":{"content":3}})", "invalid type: expected a string for `content`"},
      {R"({"message":{"content":"x","tool_calls":{}}})", "invalid type: expected a sequence for `tool_calls`"},
      {R"({"message":{"content":"x","tool_calls":[7]}})", "invalid type: expected struct OllamaToolCall"},
      {R"({"message":{"content":"x","tool_calls":[{}]}})", "missing field `function`"},
      {R"({"message":{"content":"x","tool_calls":[{"function":[]}]}})", "invalid type: expected struct OllamaToolCallFunction"},
      {R"({"message":{"content":"x","tool_calls":[{"function":{"name":1}}]}})", "invalid type: expected a string for `name`"},
      {R"({"message":{"content":"x","tool_calls":[{"function":{"name":"a"}}]}})", "missing field `arguments`"},
      {"{\"message\":" + std::string(300, '[') + std::string(300, ']') + "}", "JSON nested deeper than 256 levels"},
  };
  for (const auto& [body, cause] : cases) {
    auto r = parse_chat_response(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), cause) << body;
  }
}

TEST(ChatRecords, ResponseReading) {
  struct Case {
    const char* body;
    bool ok;
    bool has_message;
  };
  const Case cases[] = {
      {R"({"model":"gemma4","done":true})", true, false},
      {R"({"message":null})", true, false},
      {R"({"message":{"role":"assistant","content":"hi","extra":1},"eval_count":3})", true, true},
      {R"({"message":{"role":"assistant"}})", false, false},
      {R"({"message":{"content":null}})", false, false},
      {R"({"message":{"content":"x","tool_calls":[{"function":{"name":"a"}}]}})", false, false},
      {R"(not json)", false, false},
  };
  for (const auto& c : cases) {
    auto r = parse_chat_response(c.body);
    EXPECT_EQ(r.has_value(), c.ok) << c.body;
    if (r) {
      EXPECT_EQ(r->message.has_value(), c.has_message) << c.body;
    }
  }
  auto r = parse_chat_response(
      R"({"message":{"content":"","tool_calls":[{"id":"c1","index":0,"function":{"name":"run_command","arguments":"ls"}}]}})");
  ASSERT_TRUE(r && r->message && r->message->tool_calls);
  // The id ties the call's result to it and goes back with the call; the index does not.
  EXPECT_EQ(to_json(r->message->tool_calls->at(0)).dump(), R"({"id":"c1","function":{"name":"run_command","arguments":"ls"}})");
}

TEST(OllamaChat, PlainChatAnswersContentUntrimmedAndSendsNoTools) {
  FakeOllama server([](const json&) { return chat_answer("  hello \n"); });
  auto r = ollama_chat(server.inference(), {{"user", "q", std::nullopt}}, 0.3f, 4096);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "  hello \n");
  std::vector<testkit::HttpRequestSeen> requests;
  for (const auto& q : server.requests()) {
    if (q.target == "/api/chat") requests.push_back(q);
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  auto body = json::parse(requests[0].body);
  EXPECT_FALSE(body.contains("tools"));
  // The server lists only the set-up screen's model: that is the one named.
  EXPECT_EQ(body["model"], "gemma4:e4b");
  EXPECT_EQ(body["stream"], false);
  EXPECT_FALSE(body["messages"][0].contains("tool_calls"));
}

TEST(OllamaChat, FailureTexts) {
  {
    FakeOllama server([](const json&) { return http_failure(404, "model not found"); });
    EXPECT_EQ(ollama_chat(server.inference(), {{"user", "q", std::nullopt}}, 0.3f, 4096).error(),
              "Ollama error (404 Not Found): model not found");
  }
  {
    // The server's JSON error body reaches the caller as the server's own words.
    FakeOllama server([](const json&) { return testing::reply(500, "application/json", R"({"error":"llama runner process has terminated"})"); });
    EXPECT_EQ(ollama_chat(server.inference(), {{"user", "q", std::nullopt}}, 0.3f, 4096).error(),
              "Ollama error (500 Internal Server Error): llama runner process has terminated");
  }
  {
    FakeOllama server([](const json&) { return testing::reply(200, "application/json", R"({"done":true})"); });
    EXPECT_EQ(ollama_chat(server.inference(), {{"user", "q", std::nullopt}}, 0.3f, 4096).error(), "Ollama returned no message");
  }
  {
    FakeOllama server([](const json&) { return testing::reply(200, "application/json", R"({"message":{"role":"assistant"}})"); });
    auto e = ollama_chat(server.inference(), {{"user", "q", std::nullopt}}, 0.3f, 4096).error();
    EXPECT_EQ(e.rfind("Ollama JSON parse error: ", 0), 0u) << e;
  }
  {
    core::InferenceServer dead;
    {
      FakeOllama gone([](const json&) { return chat_answer("x"); });
      dead = gone.inference();
    }
    auto e = ollama_chat(dead, {{"user", "q", std::nullopt}}, 0.3f, 4096).error();
    EXPECT_EQ(e.rfind("Ollama request failed: ", 0), 0u) << e;
    EXPECT_GT(e.size(), std::string("Ollama request failed: ").size());
  }
}

// The model named is the one the server has: "gemma4" when listed, else the set-up screen's
// models in its order; with none of them the error says which to pull, and nothing is sent.
TEST(OllamaChat, NamesAnInstalledModel) {
  struct Case {
    std::vector<std::string> installed;
    std::string named;  // empty: the chat fails before asking
  };
  const std::vector<Case> cases = {
      {{"gemma4:latest", "gemma4:e4b"}, "gemma4"},
      {{"gemma4:e2b", "gemma4:e4b"}, "gemma4:e4b"},
      {{"llama3:8b", "gemma4:e2b"}, "gemma4:e2b"},
      {{"gemma4:26b", "llama3:8b"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    FakeOllama server([](const json&) { return chat_answer("hi"); });
    server.set_models(c.installed);
    auto r = ollama_chat(server.inference(), {{"user", "q", std::nullopt}}, 0.3f, 4096);
    const std::string label = ::testing::PrintToString(c.installed);
    if (c.named.empty()) {
      ASSERT_FALSE(r) << label;
      EXPECT_NE(r.error().find("pull gemma4:e4b"), std::string::npos) << r.error();
      EXPECT_TRUE(server.chat_requests().empty()) << label;
    } else {
      ASSERT_TRUE(r) << label << ": " << r.error();
      ASSERT_EQ(server.chat_requests().size(), 1u) << label;
      EXPECT_EQ(server.chat_requests()[0]["model"], c.named) << label;
    }
  }
}

// The name is kept across calls, and read again when the server no longer has it.
TEST(OllamaChat, KeepsTheModelAndReadsTheListAgainAfterA404) {
  FakeOllama server([](const json&) { return chat_answer("hi"); });
  const core::InferenceServer record = server.inference();
  ASSERT_TRUE(ollama_chat(record, {{"user", "q", std::nullopt}}, 0.3f, 4096));
  ASSERT_TRUE(ollama_chat(record, {{"user", "q", std::nullopt}}, 0.3f, 4096));
  EXPECT_EQ(server.tags_requests(), 1u);

  server.set_models({"gemma4:e2b"});  // the user removed e4b and pulled e2b
  auto r = ollama_chat(record, {{"user", "q", std::nullopt}}, 0.3f, 4096);
  ASSERT_TRUE(r) << r.error();
  auto chats = server.chat_requests();
  ASSERT_EQ(chats.size(), 4u);
  EXPECT_EQ(chats[2]["model"], "gemma4:e4b");
  EXPECT_EQ(chats[3]["model"], "gemma4:e2b");
  EXPECT_EQ(server.tags_requests(), 2u);

  server.set_models({});
  auto gone = ollama_chat(record, {{"user", "q", std::nullopt}}, 0.3f, 4096);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("pull gemma4:e4b"), std::string::npos) << gone.error();
}

TEST(OllamaToolLoop, EmptyToolCallListEndsTheLoop) {
  FakeOllama server([](const json&) { return chat_tool_calls(json::array(), ""); });
  int executed = 0;
  auto r = ollama_chat_with_tools(server.inference(), {{"user", "q", std::nullopt}}, 5, 0.5f, 4096, [&](const OllamaToolCall&) {
    ++executed;
    return std::string("x");
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "");
  EXPECT_EQ(executed, 0);
  auto body = server.chat_requests().at(0);
  EXPECT_EQ(body["tools"].size(), 6u);
}

TEST(OllamaToolLoop, FeedsCallsAndResultsBackInOrder) {
  FakeOllama server([](const json& request) {
    if (request["messages"].size() == 2) {
      return chat_tool_calls(json::parse(R"([{"id":"call_1","function":{"name":"list_files","arguments":{}}},
                                              {"function":{"name":"read_file","arguments":["odd"]}}])"),
                             "thinking");
    }
    return chat_answer("done");
  });
  std::vector<std::string> seen_args;
  ::testing::internal::CaptureStdout();
  auto r = ollama_chat_with_tools(server.inference(), {{"system", "sys", std::nullopt}, {"user", "q", std::nullopt}}, 5, 0.5f, 4096,
                                  [&](const OllamaToolCall& c) {
                                    seen_args.push_back(c.function.arguments.dump());
                                    return "result of " + c.function.name;
                                  });
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "done");
  EXPECT_EQ(seen_args, (std::vector<std::string>{"{}", R"(["odd"])"}));
  EXPECT_EQ(out,
            "[Quor] Tool round 1: 2 tool call(s)\n"
            "[Quor]   list_files \xE2\x86\x92 20 bytes\n"
            "[Quor]   read_file \xE2\x86\x92 19 bytes\n");
  auto second = server.chat_requests().at(1);
  EXPECT_EQ(second["messages"].dump(),
            R"([{"content":"sys","role":"system"},{"content":"q","role":"user"},)"
            R"({"content":"thinking","role":"assistant","tool_calls":[{"function":{"arguments":{},"name":"list_files"},"id":"call_1"},{"function":{"arguments":["odd"],"name":"read_file"}}]},)"
            R"({"content":"result of list_files","role":"tool","tool_call_id":"call_1","tool_name":"list_files"},)"
            R"({"content":"result of read_file","role":"tool","tool_name":"read_file"}])");
  EXPECT_EQ(second["tools"].size(), 6u);
}

TEST(OllamaToolLoop, RoundLimit) {
  FakeOllama server([](const json&) {
    return chat_tool_calls(json::parse(R"([{"function":{"name":"git_status","arguments":{}}}])"));
  });
  int executed = 0;
  auto exec = [&](const OllamaToolCall&) {
    ++executed;
    return std::string("ok");
  };
  ::testing::internal::CaptureStdout();
  auto r = ollama_chat_with_tools(server.inference(), {{"user", "q", std::nullopt}}, 5, 0.5f, 4096, exec);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.error(), "Tool calling loop exceeded 5 rounds");
  EXPECT_EQ(server.chat_requests().size(), 5u);
  EXPECT_EQ(executed, 5);

  auto zero = ollama_chat_with_tools(server.inference(), {{"user", "q", std::nullopt}}, 0, 0.5f, 4096, exec);
  EXPECT_EQ(zero.error(), "Tool calling loop exceeded 0 rounds");
  EXPECT_EQ(server.chat_requests().size(), 5u);
}

}  // namespace
}  // namespace quor::orchestrator
