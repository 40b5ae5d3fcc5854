#include "main/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace quor::app {
namespace {

using core::CommandRow;
using core::Mode;

// Collects answers in the order they arrive.
struct Answers {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, shell::Answer>> got;

  std::function<void(shell::Answer)> sink(std::string tag) {
    return [this, tag](shell::Answer a) {
      std::lock_guard lock(mutex);
      got.emplace_back(tag, std::move(a));
      cv.notify_all();
    };
  }
  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; }));
  }
};

shell::Call call(std::string name, shell::Payload payload, std::function<void(shell::Answer)> reply) {
  shell::Call c;
  c.name = std::move(name);
  c.payload = std::move(payload);
  c.reply = std::move(reply);
  return c;
}

// Gates the test opens by name. An asynchronous row that waits at its gate finishes when the test
// says, so the order of its answer is the test's doing, on a busy machine too.
struct Gates {
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::string> opened;
  bool all_open = false;

  void wait(const std::string& name) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return all_open || opened.contains(name); });
  }
  void open(const std::string& name) {
    std::lock_guard lock(mutex);
    opened.insert(name);
    cv.notify_all();
  }
  // So that a test that stopped early leaves no task waiting for the runtime to join.
  void open_all() {
    std::lock_guard lock(mutex);
    all_open = true;
    cv.notify_all();
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  void TearDown() override { gates.open_all(); }

  Gates gates;
  core::Runtime runtime{2, 4};
  core::StateRegistry states;
  std::atomic<int> body_runs{0};

  std::vector<CommandRow> rows() {
    using namespace core;
    return {
        command("get_system_info", Mode::Sync, [this] {
          ++body_runs;
          return json{{"ok", true}};
        }),
        command("flag_ollama_crash", Mode::Sync, params(text("error_hint")), [this](std::string hint) {
          ++body_runs;
          return hint;
        }),
        command("system_volume_set", Mode::Async, params(u32("level")), [this](std::uint32_t level) {
          ++body_runs;
          return level;
        }),
        command("tool_list_files", Mode::Async, params(opt_text("directory")), [this](std::optional<std::string> d) {
          ++body_runs;
          return d ? *d : std::string("<default>");
        }),
        command("conversations_save", Mode::Sync, params(text("id"), text("title"), any_json("messages")),
                [this](std::string, std::string, json) { ++body_runs; }),
        command("gated", Mode::Async, params(text("gate")), [this](std::string gate) {
          gates.wait(gate);
          return gate;
        }),
        command("throws", Mode::Async, []() -> Status { throw std::runtime_error("boom inside"); }),
        command("throws_sync", Mode::Sync, []() -> Status { throw std::runtime_error("sync boom"); }),
        command("needs_state", Mode::Async, params(state<double>("TaskRunner")), [](double& d) { return d; }),
    };
  }

  shell::Answer call_one(const std::string& name, shell::Payload payload) {
    Dispatcher d(rows(), states, runtime);
    Answers answers;
    bool handled = d.dispatch(call(name, std::move(payload), answers.sink(name)));
    EXPECT_TRUE(handled) << name;
    if (!handled) return core::fail("not handled");
    answers.wait_for(1);
    return answers.got.at(0).second;
  }
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  Dispatcher d(rows(), states, runtime);
  for (std::string name : {"GET_SYSTEM_INFO", "get_system_info ", "get_system_inf", " get_system_info", "nope"}) {
    bool answered = false;
    EXPECT_FALSE(d.dispatch(call(name, json::object(), [&](shell::Answer) { answered = true; }))) << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(body_runs, 0);
}

// Every name of a table of many is found, by its own row; a name registered twice keeps its first
// row; names that are not there, however near, are not found.
TEST_F(DispatcherTest, EveryNameOfALargeTableFindsItsOwnRow) {
  // Names short and long (below a word, between one and two, past three), numbered at the end.
  const std::string prefixes[] = {"r_", "row_", "a_longer_name_", "a_command_name_longer_than_three_words_"};
  std::vector<CommandRow> table;
  for (const auto& prefix : prefixes)
    for (int i = 0; i < 100; ++i)
      table.push_back(core::command(prefix + std::to_string(i), Mode::Sync, [prefix, i] { return prefix + std::to_string(i); }));
  table.push_back(core::command("row_7", Mode::Sync, [] { return std::string("second"); }));
  Dispatcher d(std::move(table), states, runtime);
  for (const auto& prefix : prefixes) {
    for (int i = 0; i < 100; ++i) {
      const std::string name = prefix + std::to_string(i);
      std::optional<shell::Answer> answer;
      shell::Call c = call(name, json::object(), nullptr);
      c.answer_here = &answer;
      ASSERT_TRUE(d.dispatch(std::move(c))) << name;
      ASSERT_TRUE(answer && *answer) << name;
      EXPECT_EQ((*answer)->tree(), name);
    }
  }
  // Near misses: one byte more, less or other, at the start, inside and at the end.
  for (std::string name : {std::string("row_100"), std::string("row_"), std::string("row_-1"), std::string("row_07"),
                           std::string(), std::string("ROW_1"), std::string(40, 'r'), std::string("a_longer_name_1x"),
                           std::string("a_longer_name1"), std::string("b_longer_name_1"), std::string("a_longer_nime_1"),
                           std::string("a_command_name_longer_than_three_words_100"),
                           std::string("a_command_name_longer_than_thr3e_words_1")})
    EXPECT_FALSE(d.dispatch(call(name, json::object(), nullptr))) << name;
}

// A shell that takes synchronous answers at once finds them in its place, and its reply is not
// called; an asynchronous row still answers through the reply.
TEST_F(DispatcherTest, SynchronousAnswersAreLeftWhereTheShellAsks) {
  Dispatcher d(rows(), states, runtime);
  Answers answers;
  std::optional<shell::Answer> here;
  shell::Call sync = call("flag_ollama_crash", json{{"errorHint", "in place"}}, answers.sink("sync"));
  sync.answer_here = &here;
  ASSERT_TRUE(d.dispatch(std::move(sync)));
  ASSERT_TRUE(here && *here);
  EXPECT_EQ((*here)->tree(), "in place");

  std::optional<shell::Answer> unused;
  shell::Call async = call("system_volume_set", json{{"level", 7}}, answers.sink("async"));
  async.answer_here = &unused;
  ASSERT_TRUE(d.dispatch(std::move(async)));
  answers.wait_for(1);
  EXPECT_EQ(answers.got.at(0).first, "async") << "the synchronous call did not reply";
  EXPECT_EQ(answers.got.at(0).second->tree(), 7);
  EXPECT_FALSE(unused);
}

TEST_F(DispatcherTest, UnsignedParameterTypeMatrix) {
  struct Case {
    json level;
    std::string error;
  } cases[] = {
      {-5, "invalid args `level` for command `system_volume_set`: invalid value: integer `-5`, expected u32"},
      {50.5, "invalid args `level` for command `system_volume_set`: invalid type: floating point `50.5`, expected u32"},
      {"50", "invalid args `level` for command `system_volume_set`: invalid type: string \"50\", expected u32"},
      {nullptr, "invalid args `level` for command `system_volume_set`: invalid type: null, expected u32"},
  };
  for (const auto& c : cases) {
    auto answer = call_one("system_volume_set", json{{"level", c.level}});
    ASSERT_FALSE(answer) << c.level.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(body_runs, 0);
  auto ok = call_one("system_volume_set", json{{"level", 50}, {"extra", "ignored"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, json(50));
}

TEST_F(DispatcherTest, MissingKeysAndSnakeCaseKeys) {
  const std::string missing =
      "invalid args `errorHint` for command `flag_ollama_crash`: command flag_ollama_crash missing required key errorHint";
  EXPECT_EQ(call_one("flag_ollama_crash", json::object()).error(), missing);
  EXPECT_EQ(call_one("flag_ollama_crash", json{{"error_hint", "x"}}).error(), missing);
  EXPECT_EQ(call_one("flag_ollama_crash", json::array()).error(), missing);  // not an object: no keys
  EXPECT_EQ(body_runs, 0);
  EXPECT_EQ(*call_one("flag_ollama_crash", json{{"errorHint", "x"}}), json("x"));
}

TEST_F(DispatcherTest, OptionalIsMissingOrNull) {
  EXPECT_EQ(*call_one("tool_list_files", json::object()), json("<default>"));
  EXPECT_EQ(*call_one("tool_list_files", json{{"directory", nullptr}}), json("<default>"));
  EXPECT_EQ(*call_one("tool_list_files", json{{"directory", "/tmp"}}), json("/tmp"));
  EXPECT_EQ(call_one("tool_list_files", json{{"directory", 7}}).error(),
            "invalid args `directory` for command `tool_list_files`: invalid type: integer `7`, expected a string");
}

TEST_F(DispatcherTest, FirstFailureStopsReadingAndNothingRuns) {
  EXPECT_EQ(call_one("conversations_save", json{{"id", "c1"}, {"title", "t"}}).error(),
            "invalid args `messages` for command `conversations_save`: command conversations_save missing required key messages");
  EXPECT_EQ(call_one("conversations_save", json{{"title", 5}}).error(),
            "invalid args `id` for command `conversations_save`: command conversations_save missing required key id");
  EXPECT_EQ(body_runs, 0);
  EXPECT_TRUE(call_one("conversations_save", json{{"id", "c1"}, {"title", "t"}, {"messages", nullptr}}));
  EXPECT_EQ(body_runs, 1);
}

TEST_F(DispatcherTest, RawBytesPayload) {
  EXPECT_EQ(call_one("flag_ollama_crash", shell::RawBytes{"\x01\x02"}).error(),
            "invalid args `errorHint` for command `flag_ollama_crash`: command flag_ollama_crash expected a value for "
            "key errorHint but the IPC call used a bytes payload");
  EXPECT_EQ(call_one("tool_list_files", shell::RawBytes{"x"}).error(),
            "invalid args `directory` for command `tool_list_files`: command tool_list_files expected a value for key "
            "directory but the IPC call used a bytes payload");
  // A command without JSON parameters never looks at its payload.
  EXPECT_TRUE(call_one("get_system_info", shell::RawBytes{"x"}));
}

// Arguments that came as a request line's text are read as the same arguments as a tree, by
// synchronous and asynchronous rows alike, refusals included.
TEST_F(DispatcherTest, ArgumentsAsTextAnswerAsTheirTree) {
  struct Case {
    std::string name;
    std::string args;
  } cases[] = {
      {"flag_ollama_crash", R"({"errorHint":"x"})"},
      {"flag_ollama_crash", R"({"errorHint":"x","errorHint":"last"})"},
      {"flag_ollama_crash", R"({"errorHint":5})"},
      {"flag_ollama_crash", R"({})"},
      {"flag_ollama_crash", R"({"errorHint":""})"},
      {"flag_ollama_crash", R"({"errorHint":"a hint longer than a short string's own room"})"},
      {"flag_ollama_crash", R"({"errorHint":"first","errorHint":5})"},
      {"flag_ollama_crash", R"({"errorHint":5,"errorHint":"last"})"},
      {"flag_ollama_crash", R"({"errorHint":null})"},
      {"tool_list_files", R"({"directory":5})"},
      {"tool_list_files", R"({"directory":"/tmp","directory":null})"},
      {"system_volume_set", R"({"level":50,"extra":"ignored"})"},
      {"system_volume_set", R"({"level":-5})"},
      {"system_volume_set", R"({"level":null})"},
      {"tool_list_files", R"({"directory":null})"},
      {"tool_list_files", R"({"directory":"/tmp"})"},
      {"get_system_info", R"({"unread":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    auto from_text = call_one(c.name, shell::ArgsText{c.args});
    auto from_tree = call_one(c.name, json::parse(c.args));
    ASSERT_EQ(from_text.has_value(), from_tree.has_value());
    if (from_tree) {
      EXPECT_EQ(from_text->dump(), from_tree->dump());
    } else {
      EXPECT_EQ(from_text.error(), from_tree.error());
    }
  }
}

TEST_F(DispatcherTest, AsynchronousAnswersComeInTheOrderTheyFinish) {
  Dispatcher d(rows(), states, runtime);
  Answers answers;
  // No early return until both gates are open: a waiting task would answer into this frame after
  // it was gone.
  EXPECT_TRUE(d.dispatch(call("gated", json{{"gate", "first"}}, answers.sink("first"))));
  EXPECT_TRUE(d.dispatch(call("gated", json{{"gate", "second"}}, answers.sink("second"))));
  // A synchronous call is answered inside dispatch, while both tasks still wait.
  EXPECT_TRUE(d.dispatch(call("get_system_info", json::object(), answers.sink("sync"))));
  {
    std::lock_guard lock(answers.mutex);
    EXPECT_EQ(answers.got.size(), 1u);
    if (!answers.got.empty()) {
      EXPECT_EQ(answers.got[0].first, "sync");
    }
  }
  // The task called second finishes first, and is answered first.
  gates.open("second");
  answers.wait_for(2);
  gates.open("first");
  answers.wait_for(3);
  std::lock_guard lock(answers.mutex);
  ASSERT_EQ(answers.got.size(), 3u);
  EXPECT_EQ(answers.got[1].first, "second");
  EXPECT_EQ(answers.got[2].first, "first");
  EXPECT_EQ(answers.got[2].second, shell::Answer(ordered_json("first")));
}

// A synchronous row runs on the shell's thread and writes into the shell's answer buffer; an
// asynchronous one runs on the pool, where that buffer is not its own, and gets one of the call's.
TEST_F(DispatcherTest, OnlySynchronousRowsWriteIntoTheShellsAnswerBuffer) {
  std::mutex mutex;
  std::vector<std::pair<std::string, core::AnswerBuffer*>> handed;
  auto listing = [&](std::string name, Mode mode) {
    return core::text_command(name, mode, [&, name](core::AnswerBuffer& buffer) {
      {
        std::lock_guard lock(mutex);
        handed.emplace_back(name, &buffer);
      }
      std::string out = buffer.take();
      out += "[1,2]";
      return core::AnswerJson::from_text(std::move(out));
    });
  };
  std::vector<CommandRow> table;
  table.push_back(listing("list_sync", Mode::Sync));
  table.push_back(listing("list_async", Mode::Async));
  Dispatcher d(std::move(table), states, runtime);
  core::AnswerBuffer shells;
  Answers answers;
  for (const char* name : {"list_sync", "list_async"}) {
    shell::Call c = call(name, json::object(), answers.sink(name));
    c.answer_buffer = &shells;
    ASSERT_TRUE(d.dispatch(std::move(c)));
  }
  answers.wait_for(2);
  for (const auto& [tag, answer] : answers.got) {
    ASSERT_TRUE(answer) << tag;
    EXPECT_EQ(answer->dump(), "[1,2]") << tag;
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(handed.size(), 2u);
  for (const auto& [name, buffer] : handed) {
    if (name == "list_sync") EXPECT_EQ(buffer, &shells);
    else EXPECT_NE(buffer, &shells) << name;
  }
}

TEST_F(DispatcherTest, ThrowingBodiesAnswerTheirText) {
  EXPECT_EQ(call_one("throws", json::object()).error(), "boom inside");
  EXPECT_EQ(call_one("throws_sync", json::object()).error(), "sync boom");
  EXPECT_TRUE(call_one("get_system_info", json::object()));  // and the dispatcher goes on
}

TEST_F(DispatcherTest, SharedStatesAreInjectedByType) {
  EXPECT_FALSE(call_one("needs_state", json::object()));
  states.add(std::make_shared<double>(2.5));
  EXPECT_EQ(*call_one("needs_state", json::object()), json(2.5));
}

// Synchronous rows run on the shell's main thread only: from there they are answered at once, and
// asynchronous ones may be dispatched from anywhere; a synchronous one from elsewhere stops the process.
TEST_F(DispatcherTest, SynchronousRowsAreHeldToTheShellsMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Dispatcher d(rows(), states, runtime);
  core::MainThread main;
  main.mark();
  d.set_main_thread(&main);
  Answers answers;
  ASSERT_TRUE(d.dispatch(call("get_system_info", json::object(), answers.sink("sync"))));
  std::thread([&] { d.dispatch(call("system_volume_set", json{{"level", 3}}, answers.sink("async"))); }).join();
  answers.wait_for(2);
  EXPECT_EQ(answers.got[0].first, "sync");
  EXPECT_EQ(answers.got[1].second, shell::Answer(ordered_json(3)));
  EXPECT_DEATH(std::thread([&] { d.dispatch(call("get_system_info", json::object(), [](shell::Answer) {})); }).join(),
               "the synchronous command get_system_info must run on the main thread");
  EXPECT_EQ(body_runs.load(), 2);
}

}  // namespace
}  // namespace quor::app
