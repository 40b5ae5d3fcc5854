// Request lines read the fast way must come out exactly as the JSON library reads them: the same
// id text, name, arguments (with the same number kinds) and the same error for refused lines.
#include "shell/request_line.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base64_cases.hpp"

namespace quor::shell {
namespace {

// The arguments as text with each number's kind marked, so 1 and 1u and 1.0 differ.
std::string kinds(const json& v) {
  switch (v.type()) {
    case json::value_t::object: {
      std::string out = "{";
      for (const auto& [k, item] : v.items()) out += k + ":" + kinds(item) + ",";
      return out + "}";
    }
    case json::value_t::array: {
      std::string out = "[";
      for (const auto& item : v) out += kinds(item) + ",";
      return out + "]";
    }
    case json::value_t::number_unsigned: return v.dump() + "u";
    case json::value_t::number_integer: return v.dump() + "i";
    case json::value_t::number_float: return v.dump() + "f";
    default: return v.dump();
  }
}

std::string describe(const RequestRead& read) {
  if (!read) return "refused id=" + read.error().id_text + " " + read.error().message;
  std::string payload;
  if (const auto* bytes = std::get_if<RawBytes>(&read->payload)) {
    payload = "bytes:" + bytes->data;
  } else {
    payload = kinds(std::get<json>(read->payload));
  }
  std::string repeats;
  for (const auto& [path, keys] : read->repeated_keys) {
    repeats += " repeated at '" + path + "':";
    for (const auto& key : keys) repeats += " " + key;
  }
  return "id=" + read->id_text + " cmd=" + read->name + " payload=" + payload + repeats;
}

TEST(RequestLine, TheFastReadingMatchesTheLibrary) {
  const std::string lines[] = {
      R"({"id":1,"cmd":"get_system_info","args":{}})",
      R"({"cmd":"x"})",
      R"({"id":"a\"b\\c\u00e9","cmd":"x","args":{"date":"not-a-date"}})",
      R"({"id":18446744073709551615,"cmd":"x"})",
      R"({"id":-9223372036854775808,"cmd":"x"})",
      R"({"id":1.5,"cmd":"x"})",
      R"({"id":1e2,"cmd":"x"})",
      R"({"id":-0,"cmd":"x","args":{"n":-0,"m":-0.0}})",
      R"({"id":null,"cmd":"x"})",
      R"({"id":true,"cmd":"x"})",
      R"({"id":[1,{"a":2}],"cmd":"x"})",
      R"({"id":{"b":1,"a":2},"cmd":"x"})",
      R"({"id":1,"cmd":"x","args":{"n":5,"neg":-5,"big":18446744073709551615,"f":0.1,"list":[1,"two",null,false]}})",
      R"({"id":1,"cmd":"x","args":{"huge":100000000000000000000000}})",
      R"({"id":1,"cmd":"x","args":{"inf":1e400}})",
      R"({"id":1,"cmd":"x","args":{"k":1,"k":2}})",
      R"({"id":1,"id":2,"cmd":"a","cmd":"b","args":{"x":1},"args":{"y":2}})",
      R"({"id":1,"cmd":"x","args":{"t":{"a":1,"b":2,"a":3,"a":4},"l":[{"c":1,"c":2},[{"d":1,"d":1}]]}})",
      R"({"id":1,"cmd":"x","args":{"t":{"a/b~c":1,"a/b~c":2}}})",
      R"({"id":1,"cmd":"x","args":{"t":{"a":{"b":1,"b":2}},"t":{"a":{"c":1}}}})",
      R"({"id":1,"cmd":"x","args":{"t":{"a":1,"a":2}},"args":{"t":{"b":1}}})",
      R"({"id":1,"cmd":"x","args":{"t":{"a":1,"a":2}},"extra":{"z":1,"z":2}})",
      R"({"id":1,"cmd":"x","args":{"t":{"s":"\ud83d\ude00","a":1,"a":2},"u":[{"b":1,"b":2}]}})",
      R"({"id":1,"cmd":"x","args":{"t":{"a":{"b":1,"b":2}},"t":{"a":{"c":1}}},"n":-0})",
      R"({"id":1,"cmd":"x","args":[1,2]})",
      R"({"id":1,"cmd":"x","args":"text"})",
      R"({"id":1,"cmd":"x","extra":{"deep":[1,2,3]},"args":{}})",
      R"({"id":1,"cmd":"x","extra":-0})",
      R"({"id":1,"cmd":"x","args":{"s":"\ud83d\ude00"}})",
      R"({"id":1,"cmd":"x","args":{"s":"\ud800"}})",
      R"({"id":1,"cmd":"x","args":{"s":"\udc00"}})",
      R"({"id":"\udc00","cmd":"x"})",
      R"({"id":1,"cmd":"x","bytes":"aGk="})",
      R"({"id":1,"cmd":"x","bytes":"not base64!"})",
      R"({"id":1,"cmd":"x","bytes":5})",
      R"({"id":7,"cmd":5})",
      R"({"id":7})",
      R"({"id":7,"args":{"n":-0}})",
      R"([1,2])",
      R"("just text")",
      R"({"id":1,"cmd":"x"} trailing)",
      R"({"id":1,"cmd":"x",})",
      R"({"id":01,"cmd":"x"})",
      "{\"id\":1,\"cmd\":\"x\",\"args\":{\"s\":\"raw\ttab\"}}",
      "{\"id\":1,\"cmd\":\"x\",\"args\":{\"s\":\"bad \xFF byte\"}}",
      "\xEF\xBB\xBF{\"id\":1,\"cmd\":\"x\"}",
      "  {\"id\":1,\"cmd\":\"x\"}\r",
      std::string("{\"id\":1,\"cmd\":\"x\"}\0", 19),
      "{\"id\":1,\"cmd\":\"x\",\"args\":" + std::string(300, '[') + std::string(300, ']') + "}",
  };
  RequestReader reader;
  for (const auto& line : lines) EXPECT_EQ(describe(reader.read(line)), describe(read_request_with_library(line))) << line;
}

// The keys repeated inside the arguments' members are noted under their pointers from the
// arguments, by the fast reading as by the library's; the arguments' own keys, and whatever a later
// member of the same key replaced, are not.
TEST(RequestLine, RepeatedKeysInsideTheArgumentsAreNoted) {
  struct Case {
    std::string line;
    std::string repeats;
  } cases[] = {
      {R"({"id":1,"cmd":"x","args":{"task":{"id":"","id":"","name":"n"}}})", " repeated at '/task': id"},
      {R"({"id":1,"cmd":"x","args":{"t":{"s":"\ud83d\ude00","id":1,"id":2}}})", " repeated at '/t': id"},
      {R"({"id":1,"cmd":"x","n":-0,"args":{"t":[{"a":1},{"b":1,"b":2,"b":3}]}})", " repeated at '/t/1': b b"},
      {R"({ "id" : 1 , "cmd" : "x" , "args" : { "t" : { "a" : 1 , "a" : 2 } } })", " repeated at '/t': a"},
      {R"({"id":1,"cmd":"x","args":{"k":1,"k":2}})", ""},
      {R"({"id":1,"cmd":"x","args":{"t":{"a":1,"a":2},"t":{"b":1}}})", ""},
      {R"({"id":1,"cmd":"x","args":{"t":{"a":1,"a":2}},"args":{"t":{}}})", ""},
      {R"({"id":1,"cmd":"x","args":{},"other":{"a":1,"a":2}})", ""},
      {R"({"id":1,"cmd":"x","bytes":"aGk=","args":{"t":{"a":1,"a":2}}})", ""},
  };
  RequestReader reader;
  for (const auto& c : cases) {
    for (const RequestRead& read : {reader.read(c.line), read_request_with_library(c.line)}) {
      ASSERT_TRUE(read) << c.line;
      const std::string described = describe(read);
      const std::size_t at = described.find(" repeated at ");
      EXPECT_EQ(at == std::string::npos ? "" : described.substr(at), c.repeats) << c.line;
    }
  }
}

// The one-pass reading of plain lines, at each edge of what it takes: what it takes must read as
// the library reads it, and what it leaves (just past each edge) must still come out alike.
TEST(RequestLine, PlainLinesReadAsTheLibraryReadsThem) {
  const std::string lines[] = {
      R"({"cmd":"x","args":{},"id":3})",
      R"({"args":{"b":1,"a":"two"},"cmd":"x"})",
      " \t{ \"id\" : 1 ,\r\n\"cmd\" : \"x\" , \"args\" : { \"k\" : true , \"n\" : null } } \r\n",
      R"({"id":999999999999999999,"cmd":"x","args":{"n":-999999999999999999,"m":999999999999999999}})",
      R"({"id":1000000000000000000,"cmd":"x","args":{"n":-1000000000000000000}})",
      R"({"id":-1,"cmd":"x","args":{"n":0,"m":-7,"f":false}})",
      R"({"id":-0,"cmd":"x"})",
      R"({"id":1,"cmd":"x","args":{"n":-0}})",
      R"({"id":1,"cmd":"x","args":{"list":[-0,1],"date":"2026-01-01","s":"a-0"}})",
      R"({"id":-,"cmd":"x"})",
      R"({"id":00,"cmd":"x"})",
      R"({"id":1,"cmd":"x","args":{"n":012}})",
      R"({"id":1.0,"cmd":"x","args":{"n":2E1}})",
      R"({"id":nullx,"cmd":"x"})",
      R"({"id":tru,"cmd":"x"})",
      R"({"id":1,"cmd":"x","args":{"k":"a","k":"b"}})",
      R"({"id":1,"cmd":"x","args":{"k":1,}})",
      R"({"id":1,"cmd":"x","args":{"k" 1}})",
      R"({"id":1,"cmd":"x","args":{"k":{}}})",
      R"({"id":1,"cmd":"x","args":{"k":[]}})",
      R"({"id":1,"cmd":"x","args":null})",
      R"({"id":1,"cmd":"x","args":{}},)",
      R"({"id":1,"cmd":"x","args":{}}})",
      R"({"id":"a b~","cmd":"x"})",
      "{\"id\":\"del\x7f\",\"cmd\":\"x\x7f\"}",
      R"({"id":"open,"cmd":"x"})",
      R"({"id":1,"cmd":"x)",
      R"({"id":1,"cmd":"x")",
      R"({"id":1,"cmd":"x"   )",
      R"({"id":1,"cmd":"x","id":2})",
      R"({"id":1,"cmd":"x","cmd":"y"})",
      R"({"id":1,"cmd":"x","args":{},"args":{"a":1}})",
      R"({"id":1,"cmd":"x","other":1})",
      R"({"id":1})",
      R"({})",
      R"({ })",
      R"({"cmd":""})",
      "{\"id\":1,\"cmd\":\"x\"}\f",
      "{\"id\":1,\"cmd\":\"x\"}\x0b",
      // The compact form, read with fixed comparisons, and lines that only begin like it.
      R"({"id":12,"cmd":"x","args":{}})",
      R"({"id":"s","cmd":"x","args":{"a":"b","n":-3}})",
      R"({"id":12,"cmd":"x","args":{}} )",
      R"({"id":12,"cmd":"x","args":{ }})",
      R"({"id":12,"cmd":"x","args":{"k":1,}})",
      R"({"id":12,"cmd":"x","args":{"k":"v"}}})",
      R"({"id":12,"cmd":"x","args":{})",
      R"({"id":12,"cmd":"x","args":{}}x)",
      R"({"id":-0,"cmd":"x","args":{}})",
      R"({"id":01,"cmd":"x","args":{}})",
      R"({"id":true,"cmd":"x","args":{}})",
      R"({"id":"a\"b","cmd":"x","args":{}})",
      R"({"id":1,"cmd":"x\"y","args":{}})",
      R"({"id":1,"cmd":"x","args":[]})",
      R"({"id":1,"cmd":"x","args":{"k":[1]}})",
  };
  RequestReader reader;
  for (const auto& line : lines) EXPECT_EQ(describe(reader.read(line)), describe(read_request_with_library(line))) << line;
}

// The plain reading scans strings a word of eight bytes at a time: a byte that ends or spoils a
// string is found wherever it stands in its word or after it, in the name, the id and the arguments.
TEST(RequestLine, EveryByteOfAStringIsLookedAt) {
  const std::string awkward[] = {"\"", "\\\"", "\\n", "\x01", "\x1f", "\xc3\xa9", "\x80", "\xff", " ", "~"};
  RequestReader reader;
  for (const auto& odd : awkward) {
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string text = std::string(at, 'a') + odd + std::string(17 - at, 'b');
      const std::string lines[] = {
          "{\"id\":1,\"cmd\":\"" + text + "\",\"args\":{}}",
          "{\"id\":\"" + text + "\",\"cmd\":\"x\"}",
          "{\"cmd\":\"x\",\"args\":{\"" + text + "\":\"" + text + "\"}}",
          "{\"cmd\":\"" + text,
      };
      for (const auto& line : lines)
        EXPECT_EQ(describe(reader.read(line)), describe(read_request_with_library(line))) << line;
    }
  }
}

// Every length of digits up to past what fits, each followed by every kind of byte that may end an
// integer or spoil it, as an id and as an argument, with and without a sign and a leading zero.
TEST(RequestLine, EveryDigitOfAnIntegerIsLookedAt) {
  const std::string after[] = {",", "}", " ", ".5", "e2", "x", "/", ":", "\x7f", "\x80", "\xff", std::string(1, '\0'), "-"};
  RequestReader reader;
  for (std::size_t count = 1; count <= 20; ++count) {
    for (const std::string lead : {"", "-", "0", "-0"}) {
      const std::string digits = lead + std::string("98765432109876543210").substr(0, count);
      for (const auto& next : after) {
        const std::string lines[] = {
            "{\"id\":" + digits + next + ",\"cmd\":\"x\",\"args\":{}}",
            "{\"id\":1,\"cmd\":\"x\",\"args\":{\"n\":" + digits + next + "}}",
            "{\"id\":1,\"cmd\":\"x\",\"args\":{\"n\":" + digits + next,
        };
        for (const auto& line : lines)
          EXPECT_EQ(describe(reader.read(line)), describe(read_request_with_library(line))) << line;
      }
    }
  }
}

// A line the library refuses is answered under its id when it is one object whose id reads well;
// otherwise under null. The refusal says what is wrong: text in a string that is not UTF-8 or holds
// half of a surrogate pair, or else the line's form. Both ways of reading agree on each.
TEST(RequestLine, RefusedObjectsKeepAReadableId) {
  const std::string bad_text = "invalid request: invalid UTF-8 / unpaired surrogate in a string";
  const std::string bad_form = "invalid request: expected one JSON object per line";
  struct Case {
    std::string line;
    std::string id_text;
    std::string message;
  } cases[] = {
      {R"({"id":7,"cmd":"word_count","args":{"text":"a\ud800b"}})", "7", bad_text},
      {R"({"cmd":"x","args":{"s":"\udc00","list":[{"id":5}]},"id":"q"})", "\"q\"", bad_text},
      {R"({"id":7,"cmd":"x","args":{"s":"\ud800\u0041"}})", "7", bad_text},
      {"{\"id\":1,\"cmd\":\"x\",\"args\":{\"s\":\"bad \xFF byte\"}}", "1", bad_text},
      {"{\"id\":1,\"cmd\":\"x\",\"args\":{\"s\":\"cut \xE2\x82 short\"}}", "1", bad_text},
      {"{\"id\":1,\"cmd\":\"x\",\"args\":{\"s\":\"raw\ttab\"}}", "1", bad_form},
      {R"( { "id" : [1,{"a":"}"}] , "cmd":"x","args":{"s":"\ud800"} } )", "[1,{\"a\":\"}\"}]", bad_text},
      {R"({"id":1,"id":2,"cmd":"x","args":{"s":"\ud800"}})", "2", bad_text},
      {R"({"id":"\udc00","cmd":"x"})", "null", bad_text},
      {R"({"id":01,"cmd":"x"})", "null", bad_form},
      {R"({"id":1,"cmd":"x"} trailing)", "null", bad_form},
      {R"({"id":1,"cmd":"x",})", "null", bad_form},
      {R"({"id":1,"cmd":"x")", "null", bad_form},
      {R"({"id":1 2,"cmd":"x"})", "null", bad_form},
      {R"({"a":{"id":5},"s":"\ud800"})", "null", bad_text},
      {R"({"a":[1,2},"id":5})", "null", bad_form},
      {R"([{"id":1,"s":"\ud800"}])", "null", bad_text},
      // The first fault in reading order is the one named.
      {R"({"id":1,"cmd":"x",,"s":"\ud800"})", "null", bad_form},
  };
  RequestReader reader;
  for (const auto& c : cases) {
    for (const auto& read : {reader.read(c.line), read_request_with_library(c.line)}) {
      ASSERT_FALSE(read) << c.line;
      EXPECT_EQ(read.error().id_text, c.id_text) << c.line;
      EXPECT_EQ(read.error().message, c.message) << c.line;
    }
  }
}

// Nesting past the bound is refused before anything is parsed, under the id when the line is one
// object whose id reads well (and is not itself too deep), as for every other refused line.
TEST(RequestLine, TooDeepLinesKeepAReadableId) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const struct {
    std::string line;
    std::string id_text;
  } cases[] = {
      {"{\"id\":1,\"cmd\":\"x\",\"args\":" + deep + "}", "1"},
      {"{\"cmd\":\"x\",\"args\":{\"a\":" + deep + "},\"id\":\"q\"}", "\"q\""},
      {"{\"id\":[" + std::string(254, '[') + std::string(254, ']') + "],\"x\":" + deep + "}",
       "[" + std::string(254, '[') + std::string(254, ']') + "]"},
      {"{\"id\":" + deep + ",\"cmd\":\"x\"}", "null"},
      {"{\"id\":1,\"cmd\":\"x\",\"args\":" + std::string(300, '['), "null"},
      {"[{\"id\":1}," + deep + "]", "null"},
  };
  RequestReader reader;
  for (const auto& c : cases) {
    for (const auto& read : {reader.read(c.line), read_request_with_library(c.line)}) {
      ASSERT_FALSE(read) << c.line.substr(0, 80);
      EXPECT_EQ(read.error().id_text, c.id_text) << c.line.substr(0, 80);
      EXPECT_EQ(read.error().message, "invalid request: JSON nested deeper than 256 levels");
    }
  }
}

// A line past the limit is refused from its first bytes alone, with its size and the limit, under
// its id when the id comes first and stands whole in them.
TEST(RequestLine, TooLongLinesAreRefusedWithTheirSize) {
  const std::string limit = std::to_string(kRequestLineLimit);
  const struct {
    std::string head;
    std::size_t size;
    std::string id_text;
  } cases[] = {
      {R"({"id":424242,"cmd":"memory_save","args":{"content":"xxxx)", kRequestLineLimit + 1, "424242"},
      {R"({"id":{"n":[1,"}"]},"cmd":"x","args":[1,1,1,)", 64u << 20, R"({"n":[1,"}"]})"},
      {R"({"cmd":"x","args":[1,1,1,1,)", 64u << 20, "null"},
      {R"({"id":"\udc00","cmd":"x","args":[)", 64u << 20, "null"},
      {R"({"id":12)", 64u << 20, "null"},
      {"not json at all", 20u << 20, "null"},
  };
  for (const auto& c : cases) {
    const RequestError refused = too_long_line(c.size, c.head);
    EXPECT_EQ(refused.id_text, c.id_text) << c.head;
    EXPECT_EQ(refused.message,
              "invalid request: the line is " + std::to_string(c.size) + " bytes long, past the limit of " + limit + " bytes")
        << c.head;
  }
}

// A raw payload is read by the strict decoder the window's bridge uses too.
TEST(RequestLine, RawPayloadsAreStrictBase64) {
  RequestReader reader;
  for (const auto& c : testkit::kBase64Cases) {
    SCOPED_TRACE(c.text);
    auto read = reader.read(R"({"id":4,"cmd":"x","bytes":)" + json(c.text).dump() + "}");
    if (!c.bytes) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, "invalid request: \"bytes\" must be base64 text");
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    const auto* raw = std::get_if<RawBytes>(&read->payload);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->data, *c.bytes);
  }
}

TEST(RequestLine, RequestsAreReadAsTheyStand) {
  RequestReader reader;
  auto read = reader.read(R"({"id":"q","cmd":"memory_read","args":{"category":"a"}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id_text, "\"q\"");
  EXPECT_EQ(read->name, "memory_read");
  EXPECT_EQ(std::get<json>(read->payload), json({{"category", "a"}}));

  auto refused = reader.read(R"({"id":3,"args":{}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().id_text, "3");
  EXPECT_EQ(refused.error().message, "invalid request: missing \"cmd\"");

  auto deep = reader.read("{\"id\":1,\"cmd\":\"x\",\"args\":" + std::string(300, '[') + std::string(300, ']') + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().id_text, "1");
  EXPECT_EQ(deep.error().message, "invalid request: JSON nested deeper than 256 levels");

  // The reader's buffer is reused: a short line after a long one reads only itself.
  ASSERT_TRUE(reader.read("{\"id\":1,\"cmd\":\"" + std::string(5000, 'a') + "\"}"));
  auto small = reader.read(R"({"id":2,"cmd":"b"})");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->name, "b");
}

}  // namespace
}  // namespace quor::shell

namespace quor::shell {
namespace {

// The loop reads every line into one request: each line comes out as the library reads it,
// whatever the line before left in the request's strings and payload, and the arguments of the
// usual form stay text until a command asks for them.
TEST(RequestLine, LinesReadIntoOneRequestKeepNothingOfTheOneBefore) {
  struct Case {
    std::string line;
    bool args_left_as_text;
  } cases[] = {
      {R"({"id":"long id of some length","cmd":"a_rather_long_command_name","args":{"category":"a long text value"}})", true},
      {R"({"cmd":"x"})", true},
      {R"({"id":1,"cmd":"x","bytes":"aGk="})", false},
      {R"({"id":2,"cmd":"y","args":{}})", true},
      {R"({"id":3,"cmd":"z","args":{"f":1.5,"list":[1]}})", false},
      {R"({"id":4,"cmd":"z","args":{"n":-5,"u":5,"t":true,"f":false,"z":null,"k":1,"k":"two"}})", true},
      {R"({"id":5,"cmd":"w","args":[1,2]})", false},
      {R"({"id":6,"args":{}})", false},
      {R"(not json)", false},
      {" { \"id\" : 7 , \"cmd\" : \"v\" , \"args\" : { \"date\" : \"2001-01-01\" } } ", true},
      {R"({"id":8,"cmd":"u","args":{"n":-0}})", false},
      {R"({"id":9,"cmd":"t"})", true},
      {R"({"ids":1,"cmd":"t"})", false},
      {R"({"i":1,"cmd":"t"})", false},
      {R"({"id":10,"cmdx":"t","cmd":"s"})", false},
      {R"({"id":11,"cmd":"s","arg":{}})", false},
      {R"({"id":12,"cmd":"s","argss":{}})", false},
      {R"({"id":13,"cmd":"s","args" : {"id":"in the arguments"}})", true},
      {R"({"id":14,"cmd":"s","args":{"args":1,"cmd":"x"}})", true},
  };
  RequestReader reader;
  Request kept;
  // Forwards, then backwards, so each form follows others.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t n = 0; n < std::size(cases); ++n) {
      const Case& c = cases[round == 0 ? n : std::size(cases) - 1 - n];
      SCOPED_TRACE(c.line);
      auto read = reader.read(c.line, kept);
      RequestRead described = read ? RequestRead(kept) : RequestRead(tl::unexpected(read.error()));
      if (read) {
        EXPECT_EQ(std::holds_alternative<ArgsText>(kept.payload), c.args_left_as_text);
        args_json(described->payload);
      }
      EXPECT_EQ(describe(described), describe(read_request_with_library(c.line)));
    }
  }
}

// Arguments kept as text become the library's tree once asked for, and only then; a raw payload
// has none, and a tree is handed as it is.
TEST(RequestLine, ArgumentsKeptAsTextBecomeATreeWhenAskedFor) {
  Payload text = ArgsText{R"({"b":-1,"a":"x","a":"y","c":18})"};
  json* tree = args_json(text);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(kinds(*tree), "{a:\"y\",b:-1i,c:18u,}");
  EXPECT_TRUE(std::holds_alternative<json>(text)) << "the tree replaces the text";
  EXPECT_EQ(args_json(text), tree) << "asked again, the same tree";

  Payload raw = RawBytes{"hi"};
  EXPECT_EQ(args_json(raw), nullptr);
  Payload given = json({{"k", 1}});
  ASSERT_NE(args_json(given), nullptr);
  EXPECT_EQ(*args_json(given), json({{"k", 1}}));
}

// A row reads arguments kept as text by key: each value it finds is the library's member of the
// same object, with the same number kind; the last of repeated keys wins; an absent key is none.
// The same holds for the text as a request line leaves it, its members placed by the reader.
TEST(RequestLine, ArgumentsKeptAsTextAreFoundByKey) {
  const std::string texts[] = {
      R"({})",
      R"({"date":"2001-01-01"})",
      R"( { "date" : "x" , "n" : -5 , "u" : 18 , "t" : true , "f" : false , "z" : null } )",
      R"({"date":"x","n":-5,"u":18,"t":true,"f":false,"z":null})",
      R"({"date":"first","date":"last","n":1,"n":-2})",
      R"({"t":null,"n":"text","t":true,"date":5,"date":"a"})",
      R"({"dates":"not it","dat":"nor this","Date":"nor this"})",
  };
  RequestReader reader;
  for (const auto& text : texts) {
    const json tree = json::parse(text);
    Request line;
    ASSERT_TRUE(reader.read(R"({"id":1,"cmd":"x","args":)" + text + "}", line));
    const auto* as_read = std::get_if<ArgsText>(&line.payload);
    ASSERT_NE(as_read, nullptr) << text;
    for (const ArgsText& kept : {ArgsText{text}, *as_read}) {
      for (const std::string key : {"date", "n", "u", "t", "f", "z", "absent"}) {
        SCOPED_TRACE(text + " " + key + (kept.indexed ? " (placed by the reader)" : ""));
        auto member = tree.find(key);
        ArgsTextSource source(kept);
        json* found = source.find(key);
        ASSERT_EQ(found != nullptr, member != tree.end());
        if (found) {
          EXPECT_EQ(kinds(*found), kinds(*member));
        }
        const auto found_text = ArgsTextSource(kept).find_text(key);
        ASSERT_EQ(found_text.has_value(), member != tree.end() && member->is_string());
        if (found_text) {
          EXPECT_EQ(*found_text, member->get<std::string>());
        }
      }
    }
  }
}

}  // namespace
}  // namespace quor::shell
