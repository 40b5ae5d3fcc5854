#include <gtest/gtest.h>

#include "mcp/protocol.hpp"
#include "mcp/records.hpp"

namespace quor::mcp {
namespace {

ordered_json parse(const char* text) { return ordered_json::parse(text); }

TEST(McpRecords, ToolListsAreReadAllOrNothing) {
  struct Case {
    const char* list;
    const char* tools;  // the list as written back
  };
  const Case cases[] = {
      {R"([{"name":"a","description":"d","inputSchema":{"z":1,"a":2}}])",
       R"([{"name":"a","description":"d","inputSchema":{"z":1,"a":2}}])"},
      // Absent and null parts are written as null; other keys are dropped.
      {R"([{"name":"bare"},{"name":"n","description":null,"inputSchema":null,"title":"T"}])",
       R"([{"name":"bare","description":null,"inputSchema":null},{"name":"n","description":null,"inputSchema":null}])"},
      // The array form: name, description, inputSchema.
      {R"([["arr","d",{"type":"object"}],["nul",null,null]])",
       R"([{"name":"arr","description":"d","inputSchema":{"type":"object"}},{"name":"nul","description":null,"inputSchema":null}])"},
      {R"([])", R"([])"},
      // One entry that breaks the rules empties the whole list.
      {R"([{"name":"a"},{"description":"no name"}])", R"([])"},
      {R"([{"name":"a"},{"name":5}])", R"([])"},
      {R"([{"name":"a","description":5}])", R"([])"},
      {R"([["two","parts"]])", R"([])"},
      {R"([["a","b",{},"four"]])", R"([])"},
      {R"([[5,"d",null]])", R"([])"},
      {R"(["name"])", R"([])"},
      {R"({"name":"not a list"})", R"([])"},
      {R"(null)", R"([])"},
  };
  for (const auto& c : cases) {
    ordered_json written = ordered_json::array();
    for (const auto& tool : read_tool_list(parse(c.list))) written.push_back(to_json(tool));
    EXPECT_EQ(written.dump(), parse(c.tools).dump()) << c.list;
  }
}

TEST(McpRecords, ServerInfoKeepsItsKeyOrder) {
  McpServerInfo info{"fs", "Files", "connected", {McpTool{"t", std::nullopt, std::nullopt}}, std::nullopt};
  EXPECT_EQ(to_json(info).dump(),
            R"({"id":"fs","name":"Files","status":"connected","tools":[{"name":"t","description":null,"inputSchema":null}],"error":null})");
}

TEST(McpProtocol, LinesAreCompactWithSortedKeysAndEndInALineFeed) {
  json params = json::parse(R"({"name":"t","arguments":{"b":[1,{"y":1,"x":2}],"a":"é"}})");
  EXPECT_EQ(make_request(18446744073709551615ull, "tools/call", params),
            "{\"id\":18446744073709551615,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":"
            "{\"arguments\":{\"a\":\"é\",\"b\":[1,{\"x\":2,\"y\":1}]},\"name\":\"t\"}}\n");
  EXPECT_EQ(make_notification("notifications/initialized", json::object()),
            "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\",\"params\":{}}\n");
}

TEST(McpProtocol, ToolResultTextTakesTextItemsOnly) {
  struct Case {
    const char* content;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {R"([{"type":"text","text":"a"},{"type":"image","data":"x"},{"type":"text","text":"b"}])", {"a", "b"}},
      {R"([{"type":"text","text":5},{"type":"text"},{"text":"no type"},"loose",{"type":"TEXT","text":"c"}])", {}},
      {R"([{"type":"text","text":""}])", {""}},
      {R"({"type":"text","text":"not a list"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_result_text(parse(c.content)), c.texts) << c.content;
}

}  // namespace
}  // namespace quor::mcp
