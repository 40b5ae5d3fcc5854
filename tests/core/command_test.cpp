#include "core/command.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/json_read.hpp"

namespace quor::core {

TEST(CheckValue, CausesReadLikeTheJsonReader) {
  struct Case {
    Param param;
    json value;
    std::string cause;  // empty: accepted
  } cases[] = {
      {u32("level").param, json(-5), "invalid value: integer `-5`, expected u32"},
      {u32("level").param, json(50.5), "invalid type: floating point `50.5`, expected u32"},
      {u32("level").param, json("50"), "invalid type: string \"50\", expected u32"},
      {u32("level").param, json(50), ""},
      {u32("level").param, json(4294967296ull), "invalid value: integer `4294967296`, expected u32"},
      {u64("n").param, json(-1), "invalid value: integer `-1`, expected u64"},
      {i64("step").param, json(-7), ""},
      {i64("step").param, json(1.0), "invalid type: floating point `1.0`, expected i64"},
      {i32("n").param, json(3000000000ll), "invalid value: integer `3000000000`, expected i32"},
      {text("path").param, json(5), "invalid type: integer `5`, expected a string"},
      {text("path").param, json(nullptr), "invalid type: null, expected a string"},
      {text("path").param, json("a\"b\n"), ""},
      {boolean("on").param, json(1), "invalid type: integer `1`, expected a boolean"},
      {boolean("on").param, json(true), ""},
      {number("x").param, json(3), ""},
      {number("x").param, json("3"), "invalid type: string \"3\", expected f64"},
      {text_list("args").param, json::array({"a", 1}), "invalid type: integer `1`, expected a string"},
      {text_list("args").param, json("a"), "invalid type: string \"a\", expected a sequence"},
      {text_map("env").param, json::object({{"A", "1"}}), ""},
      {text_map("env").param, json::array(), "invalid type: sequence, expected a map"},
      {text_map("env").param, json::object({{"A", false}}), "invalid type: boolean `false`, expected a string"},
      {any_json("arguments").param, json(nullptr), ""},
  };
  for (const auto& c : cases) {
    auto result = check_value(c.param, c.value);
    if (c.cause.empty()) {
      EXPECT_TRUE(result) << c.value.dump();
    } else {
      ASSERT_FALSE(result) << c.value.dump();
      EXPECT_EQ(result.error(), c.cause);
    }
  }
}

TEST(CheckValue, StringCausesEscapeLikeDebugForm) {
  EXPECT_EQ(describe_unexpected(json("say \"hi\"\n\t\\")), "string \"say \\\"hi\\\"\\n\\t\\\\\"");
  EXPECT_EQ(describe_unexpected(json(std::string("\x1b", 1))), "string \"\\u{1b}\"");
  // Both JSON flavours describe alike.
  EXPECT_EQ(describe_unexpected(ordered_json(2.5)), describe_unexpected(json(2.5)));
}

struct Item {
  std::string id;
};

Result<Item> read_item(const json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "struct Item"));
  auto id = v.find("id");
  if (id == v.end()) return fail(missing_field("id"));
  return Item{QUOR_TRY(read_text(*id))};
}

TEST(CheckValue, RecordsUseTheirReader) {
  Param p = record<Item>("item", "Item", read_item).param;
  EXPECT_EQ(check_value(p, json::object()).error(), "missing field `id`");
  EXPECT_EQ(check_value(p, json(3)).error(), "invalid type: integer `3`, expected struct Item");
  auto read = check_value(p, json{{"id", "x"}});
  ASSERT_TRUE(read);
  EXPECT_EQ(std::any_cast<Item>(*read).id, "x");
  Param list = record_list<Item>("items", "Item", read_item).param;
  EXPECT_EQ(check_value(list, json::array({json{{"id", "a"}}, json::object()})).error(), "missing field `id`");
  EXPECT_EQ(check_value(list, json::object()).error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(check_value(list, json{{"id", 5}}).error(), "invalid type: map, expected a sequence");
}

// A record's reader is handed the keys repeated inside its own value, with pointers from it, and
// no others; arguments read without a note hand it none.
TEST(ReadArgs, ARecordIsHandedTheRepeatsInsideItsOwnValue) {
  RepeatedKeys seen;
  const CommandRow row = command("r", Mode::Sync,
                                 params(record<Item>("item", "Item",
                                                     [&](const json& v, const RepeatedKeys& repeats) {
                                                       seen = repeats;
                                                       return read_item(v);
                                                     })),
                                 [](Item) {});
  // Each reading moves the values out of its arguments.
  const json sent = {{"item", {{"id", "x"}}}, {"items", 1}};
  json args = sent;
  const RepeatedKeys repeats = {
      {"", {"item"}}, {"/item", {"id"}}, {"/item/sub/0", {"k"}}, {"/itemx", {"z"}}, {"/items", {"q"}}};
  JsonArgs noted(args, &repeats);
  ASSERT_TRUE(read_args_from(row, &noted));
  EXPECT_EQ(seen, (RepeatedKeys{{"", {"id"}}, {"/sub/0", {"k"}}}));
  seen = {{"/stale", {"x"}}};
  json again = sent;
  JsonArgs plain(again);
  ASSERT_TRUE(read_args_from(row, &plain));
  EXPECT_TRUE(seen.empty());
}

// The binding hands each body the typed values its row declares and builds the answer one way.
TEST(Command, BodiesReceiveTypedValuesInDeclaredOrder) {
  StateRegistry states;
  states.add(std::make_shared<int>(41));
  int reads = 0;
  auto counted = [&reads](const json& v) {
    ++reads;
    return read_item(v);
  };
  CommandRow row = command(
      "everything", Mode::Sync,
      params(text("error_hint"), opt_text("directory"), u32("level"), opt_i64("limit"), text_list("args"),
             record<Item>("item", "Item", counted), record_list<Item>("items", "Item", read_item),
             state<int>("Counter"), window()),
      [](std::string hint, std::optional<std::string> dir, std::uint32_t level, std::optional<std::int64_t> limit,
         std::vector<std::string> args, Item item, std::vector<Item> items, int& counter,
         WindowHandle* w) -> Result<json> {
        EXPECT_EQ(w, nullptr);
        return json{{"hint", hint},       {"dir", dir ? *dir : "<none>"}, {"level", level},
                    {"limit", limit ? *limit : -1}, {"args", args},     {"item", item.id},
                    {"items", items.size()}, {"counter", ++counter}};
      });
  json args = {{"errorHint", "boom"}, {"directory", nullptr}, {"level", 50}, {"args", {"a", "b"}},
               {"item", {{"id", "x"}}}, {"items", json::array({json{{"id", "y"}}, json{{"id", "z"}}})}};
  auto answer = run_row(row, &args, states, nullptr, nullptr);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"args":["a","b"],"counter":42,"dir":"<none>","hint":"boom","item":"x","items":2,"level":50,"limit":-1})");
  EXPECT_EQ(reads, 1) << "a record is read once, while the arguments are checked";
  EXPECT_EQ(*states.get<int>(), 42) << "the state is the registered one, by reference";
}

// A text row's body is handed the caller's answer buffer before its parameters, or, when the
// caller hands none, a buffer of the call's own; the buffer is no parameter of the row.
TEST(Command, TextRowsWriteIntoTheCallersAnswerBuffer) {
  StateRegistry states;
  AnswerBuffer* handed = nullptr;
  CommandRow row = text_command("listing", Mode::Sync, params(opt_text("tag")),
                                [&](AnswerBuffer& buffer, std::optional<std::string> tag) {
                                  handed = &buffer;
                                  std::string out = buffer.take();
                                  append_json_string(out, tag.value_or("none"));
                                  return AnswerJson::from_text(std::move(out));
                                });
  ASSERT_EQ(row.params.size(), 1u);
  EXPECT_EQ(row.params[0].key(), "tag");
  AnswerBuffer callers;
  json args = {{"tag", "a"}};
  auto answer = run_row(row, &args, states, nullptr, nullptr, &callers);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"("a")");
  EXPECT_EQ(handed, &callers);
  json none = json::object();
  auto own = run_row(row, &none, states, nullptr, nullptr);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->dump(), R"("none")");
  EXPECT_NE(handed, &callers);
  json wrong = {{"tag", 5}};
  auto refused = run_row(row, &wrong, states, nullptr, nullptr, &callers);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid args `tag` for command `listing`: invalid type: integer `5`, expected a string");
}

struct Rec {
  int n;
};
constexpr auto record_form(FormOf<Rec>) {
  return form<Rec>("Rec", field("z", &Rec::n), computed("a", [](const Rec& r) { return r.n + 1; }));
}

TEST(Command, AnswersAreBuiltOneWay) {
  StateRegistry states;
  auto run = [&](CommandRow row) {
    json args = json::object();
    return run_row(row, &args, states, nullptr, nullptr);
  };
  EXPECT_EQ(run(command("void", Mode::Sync, [] {}))->dump(), "null");
  EXPECT_EQ(run(command("status", Mode::Sync, [] { return Status{}; }))->dump(), "null");
  EXPECT_EQ(run(command("failed", Mode::Sync, [] { return Status(fail("no disk")); })).error(), "no disk");
  EXPECT_EQ(run(command("text", Mode::Sync, [] { return Result<std::string>("ok"); }))->dump(), "\"ok\"");
  EXPECT_EQ(run(command("none", Mode::Sync, [] { return std::optional<std::string>(); }))->dump(), "null");
  EXPECT_EQ(run(command("opt", Mode::Sync, [] { return Result<std::optional<std::string>>("m"); }))->dump(), "\"m\"");
  // Records keep their field order; plain objects come out with sorted keys.
  EXPECT_EQ(run(command("record", Mode::Sync, [] { return Rec{1}; }))->dump(), R"({"z":1,"a":2})");
  EXPECT_EQ(run(command("records", Mode::Sync, [] { return Result<std::vector<Rec>>(std::vector<Rec>{{1}, {3}}); }))
                ->dump(),
            R"([{"z":1,"a":2},{"z":3,"a":4}])");
  EXPECT_EQ(run(command("object", Mode::Sync, [] { return json{{"z", 1}, {"a", 2}}; }))->dump(), R"({"a":2,"z":1})");
  EXPECT_EQ(run(command("list", Mode::Sync, [] { return std::vector<std::string>{"a"}; }))->dump(), R"(["a"])");
}

// A source of arguments other than a JSON object is asked only for the keys the row reads, each
// once and in declared order, up to the first refusal; what it finds is read as a tree's member.
TEST(RunRow, ArgumentSourcesAreAskedOnlyForTheRowsKeys) {
  struct Asked final : ArgSource {
    json values;
    std::vector<std::string> keys;
    json found;
    json* find(const std::string& key) override {
      keys.push_back(key);
      auto it = values.find(key);
      if (it == values.end()) return nullptr;
      found = *it;
      return &found;
    }
  };
  StateRegistry states;
  states.add(std::make_shared<int>(0));
  CommandRow row = command("pair", Mode::Sync, params(state<int>("Counter"), text("first_key"), opt_u32("level")),
                           [](int&, std::string first, std::optional<std::uint32_t> level) {
                             return first + ":" + std::to_string(level.value_or(0));
                           });
  struct Case {
    json values;
    std::vector<std::string> asked;
  } cases[] = {
      {{{"firstKey", "a"}, {"level", 3}, {"other", 1}}, {"firstKey", "level"}},
      {{{"firstKey", "a"}}, {"firstKey", "level"}},
      {{{"firstKey", 5}, {"level", 3}}, {"firstKey"}},
      {{{"level", 3}}, {"firstKey"}},
      {{{"firstKey", "a"}, {"level", -1}}, {"firstKey", "level"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.dump());
    Asked source;
    source.values = c.values;
    auto from_source = run_row_from(row, &source, states, nullptr, nullptr);
    json tree = c.values;
    auto from_tree = run_row(row, &tree, states, nullptr, nullptr);
    EXPECT_EQ(source.keys, c.asked);
    ASSERT_EQ(from_source.has_value(), from_tree.has_value());
    if (from_tree) {
      EXPECT_EQ(from_source->dump(), from_tree->dump());
    } else {
      EXPECT_EQ(from_source.error(), from_tree.error());
    }
  }
}

// A text a body returns is answered as the library writes it, and its tree is the text as
// returned, whatever bytes it holds.
TEST(Command, TextAnswersReadAsTheTextReturned) {
  StateRegistry states;
  const std::string texts[] = {"", "plain", "quote \" and \\ back", "tab\tline\nbell\x07", "del\x7f",
                               "caf\xC3\xA9", "bad \xFF byte", std::string("nul\0inside", 10),
                               std::string(5000, 'x')};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    json none = json::object();
    auto answer = run_row(command("text", Mode::Sync, [&] { return Result<std::string>(text); }), &none, states,
                          nullptr, nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(), ordered_json(text).dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    EXPECT_EQ(answer->tree(), ordered_json(text));
  }
}

TEST(RunRow, ChecksArgumentsThenStatesThenCatchesExceptions) {
  StateRegistry states;
  int runs = 0;
  CommandRow needs = command("needs_state", Mode::Sync, params(text("id"), state<double>("TaskRunner")),
                             [&](std::string, double&) { ++runs; });
  json missing = json::object();
  EXPECT_EQ(run_row(needs, &missing, states, nullptr, nullptr).error(),
            "invalid args `id` for command `needs_state`: command needs_state missing required key id");
  json ok = {{"id", "x"}};
  EXPECT_EQ(run_row(needs, &ok, states, nullptr, nullptr).error(),
            "state not managed for field `TaskRunner` on command `needs_state`");
  EXPECT_EQ(run_row(needs, nullptr, states, nullptr, nullptr).error(),
            "invalid args `id` for command `needs_state`: command needs_state expected a value for key id but the IPC "
            "call used a bytes payload");
  EXPECT_EQ(runs, 0);

  CommandRow throws = command("throws", Mode::Sync, [] { throw std::runtime_error("boom inside"); });
  json none = json::object();
  EXPECT_EQ(run_row(throws, &none, states, nullptr, nullptr).error(), "boom inside");
  CommandRow throws_other = command("odd", Mode::Sync, [] { throw 5; });
  EXPECT_EQ(run_row(throws_other, &none, states, nullptr, nullptr).error(), "command odd failed");
}

// The lenient reading remote frames get: keys as the parameters are named, a value the parameter
// cannot take counts as absent, a u32 takes the low 32 bits of any non-negative integer.
TEST(RunRowLenient, ReadsWhatItCanAndLeavesTheRestAbsent) {
  StateRegistry states;
  CommandRow row = command("probe", Mode::Sync, params(opt_text("scale_mode"), opt_u32("limit"), opt_boolean("on")),
                           [](std::optional<std::string> mode, std::optional<std::uint32_t> limit, std::optional<bool> on) {
                             ordered_json out;
                             out["mode"] = mode ? json(*mode) : json(nullptr);
                             out["limit"] = limit ? json(*limit) : json(nullptr);
                             out["on"] = on ? json(*on) : json(nullptr);
                             return out;
                           });
  struct Case {
    json args;
    std::string answer;
  } cases[] = {
      {{{"scale_mode", "fit"}, {"limit", 3}, {"on", true}}, R"({"mode":"fit","limit":3,"on":true})"},
      {{{"scaleMode", "fit"}}, R"({"mode":null,"limit":null,"on":null})"},  // the lowerCamel key is another key
      {{{"scale_mode", 5}, {"limit", "3"}, {"on", 1}}, R"({"mode":null,"limit":null,"on":null})"},
      {{{"limit", -3}}, R"({"mode":null,"limit":null,"on":null})"},
      {{{"limit", 2.5}}, R"({"mode":null,"limit":null,"on":null})"},
      {json::parse(R"({"limit":3e0})"), R"({"mode":null,"limit":null,"on":null})"},
      {{{"limit", 4294967376ULL}}, R"({"mode":null,"limit":80,"on":null})"},
      {{{"limit", 18446744073709551615ULL}}, R"({"mode":null,"limit":4294967295,"on":null})"},
      {json("not an object"), R"({"mode":null,"limit":null,"on":null})"},
      {json(), R"({"mode":null,"limit":null,"on":null})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = run_row_lenient(row, &c.args, states);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), c.answer);
  }
}

// Only an absent required key refuses, in the strict reading's words; the body's error text keeps
// its line breaks and an exception leaves for the caller to answer.
TEST(RunRowLenient, RefusesOnlyWhatIsMissingAndPassesTheBodyOnUnchanged) {
  StateRegistry states;
  CommandRow needs = command("needs", Mode::Sync, params(text("path")),
                             [](std::string path) -> Result<std::string> { return fail("no " + path + "\n"); });
  json wrong = {{"path", 5}};
  EXPECT_EQ(run_row_lenient(needs, &wrong, states).error(),
            "invalid args `path` for command `needs`: command needs missing required key path");
  json given = {{"path", "x"}};
  EXPECT_EQ(run_row_lenient(needs, &given, states).error(), "no x\n");

  CommandRow throws = command("throws", Mode::Sync, [] { throw std::runtime_error("boom inside"); });
  json none = json::object();
  EXPECT_THROW(run_row_lenient(throws, &none, states), std::runtime_error);

  CommandRow stateful = command("stateful", Mode::Sync, params(state<int>("Counter")), [](int& n) { return n; });
  EXPECT_EQ(run_row_lenient(stateful, &none, states).error(), "state not managed for field `Counter` on command `stateful`");
  states.add(std::make_shared<int>(7));
  EXPECT_EQ(run_row_lenient(stateful, &none, states)->dump(), "7");
}

TEST(CheckTable, FindsRepeatedNamesAndMissingStates) {
  StateRegistry states;
  states.add(std::make_shared<int>(1));
  std::vector<CommandRow> rows;
  rows.push_back(command("a", Mode::Sync, [] {}));
  rows.push_back(command("b", Mode::Sync, params(state<int>("Counter")), [](int&) {}));
  EXPECT_TRUE(check_table(rows, states).empty());
  rows.push_back(command("a", Mode::Async, [] {}));
  rows.push_back(command("c", Mode::Async, params(state<double>("TaskRunner")), [](double&) {}));
  EXPECT_EQ(check_table(rows, states),
            (std::vector<std::string>{"command `a` is registered twice",
                                      "command `c` needs state `TaskRunner`, which is not registered"}));
}

// A broken table fails the start-up, naming every fault; a sound one lets it go on.
TEST(CheckTable, ABrokenTableIsAnErrorForTheStartUp) {
  StateRegistry states;
  std::vector<CommandRow> rows;
  rows.push_back(command("a", Mode::Sync, [] {}));
  EXPECT_TRUE(require_sound_table(rows, states));
  rows.push_back(command("a", Mode::Sync, [] {}));
  auto twice = require_sound_table(rows, states);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "Command table: command `a` is registered twice");
  rows.push_back(command("c", Mode::Async, params(state<double>("TaskRunner")), [](double&) {}));
  auto both = require_sound_table(rows, states);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(),
            "Command table: command `a` is registered twice; command `c` needs state `TaskRunner`, which is not "
            "registered");
}

// Error texts reach the page without the line break a program's standard error ends with;
// answers keep theirs.
TEST(RunRow, ErrorTextsCarryNoFinalLineBreak) {
  StateRegistry states;
  json none = json::object();
  struct Case {
    CommandRow row;
    std::string error;  // empty: the row answers "kept\n"
  };
  Case cases[] = {
      {command("fails", Mode::Sync, []() -> Result<std::string> { return fail("Downgrade failed:\nout\nerr\n"); }),
       "Downgrade failed:\nout\nerr"},
      {command("crlf", Mode::Sync, []() -> Result<std::string> { return fail("boom\r\n\n"); }), "boom"},
      {command("inner", Mode::Sync, []() -> Result<std::string> { return fail("a\n\nb"); }), "a\n\nb"},
      {command("throws", Mode::Sync, []() -> Result<std::string> { throw std::runtime_error("thrown\n"); }),
       "thrown"},
      {command("answers", Mode::Sync, []() -> Result<std::string> { return std::string("kept\n"); }), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.row.name);
    auto answer = run_row(c.row, &none, states, nullptr, nullptr);
    if (c.error.empty()) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->tree(), ordered_json("kept\n"));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    }
  }
}

TEST(StateRegistry, FirstRegistrationWins) {
  StateRegistry states;
  EXPECT_TRUE(states.add(std::make_shared<int>(1)));
  EXPECT_FALSE(states.add(std::make_shared<int>(2)));
  EXPECT_EQ(*states.get<int>(), 1);
  EXPECT_EQ(*static_cast<int*>(states.find(typeid(int))), 1);
  EXPECT_EQ(states.get<double>(), nullptr);
  EXPECT_EQ(states.find(typeid(double)), nullptr);
  EXPECT_FALSE(states.has(typeid(double)));
}

template <int N>
struct Numbered {
  int value = N;
};

// Lookups take no lock: while states are added one by one (each add publishing a larger table),
// readers on other threads find every state added before they look, always the first one
// registered, and never one that is not there.
TEST(StateRegistry, LookupsDuringAddsFindEveryStateAlreadyAdded) {
  constexpr int kTypes = 48;
  StateRegistry states;
  std::atomic<int> added{0};
  std::atomic<bool> wrong{false};
  const auto find_all = [&]<int... N>(std::integer_sequence<int, N...>, int upto) {
    const auto one = [&](auto* type, int n) {
      using T = std::remove_pointer_t<decltype(type)>;
      void* found = states.find(typeid(T));
      if (n < upto && (!found || static_cast<T*>(found)->value != n)) wrong = true;
      if (found && static_cast<T*>(found)->value != n) wrong = true;
    };
    (one(static_cast<Numbered<N>*>(nullptr), N), ...);
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (added.load() < kTypes) find_all(std::make_integer_sequence<int, kTypes>{}, added.load());
      find_all(std::make_integer_sequence<int, kTypes>{}, kTypes);
    });
  }
  [&]<int... N>(std::integer_sequence<int, N...>) {
    const auto add = [&](auto state) {
      EXPECT_TRUE(states.add(state));
      using T = typename decltype(state)::element_type;
      auto second = std::make_shared<T>();
      second->value = -1;
      EXPECT_FALSE(states.add(second)) << "the first registration wins";
      ++added;
    };
    (add(std::make_shared<Numbered<N>>()), ...);
  }(std::make_integer_sequence<int, kTypes>{});
  for (auto& reader : readers) reader.join();
  EXPECT_FALSE(wrong);
  EXPECT_EQ(states.get<Numbered<kTypes - 1>>()->value, kTypes - 1);
}

}  // namespace quor::core
