// A task whose text repeats a key is read from a call as the tasks file reads it: refused with the
// file's cause, whichever shell's reader the call came through, on its way through the dispatcher.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "background/commands.hpp"
#include "background/records.hpp"
#include "background/runner.hpp"
#include "core/runtime.hpp"
#include "main/dispatcher.hpp"
#include "shell/bridge_call.hpp"
#include "shell/request_line.hpp"
#include "testkit.hpp"

namespace quor::app {
namespace {

const std::string kToken = "00112233445566778899aabbccddeeff";

// Task texts, each read by the tasks file as a list of one: repeats the file refuses, and repeats
// it takes (unknown keys, keys inside a custom action's own arguments, a clean task).
const std::vector<std::string> kTasks = {
    R"({"id":"","id":"","name":"n","description":"d","schedule":{"type":"interval","minutes":5},"actions":[],"enabled":false})",
    R"({"id":"t1","name":"n","description":"d","schedule":{"type":"interval","minutes":5,"minutes":6},"actions":[],"enabled":false})",
    R"({"id":"t2","name":"n","description":"d","schedule":{"type":"daily","type":"daily","hour":1,"minute":2},"actions":[],"enabled":false})",
    R"({"id":"t3","name":"n","description":"d","schedule":{"type":"once","at":"x"},"actions":[{"type":"read_file","path":"/a"},{"type":"ask_ai","prompt":"p","prompt":"q"}],"enabled":false})",
    R"({"id":"t4","name":"n","description":"\ud83d\ude00","name":"m","schedule":{"type":"interval","minutes":5},"actions":[],"enabled":false})",
    R"({"id":"t5","name":"n","description":"d","schedule":{"type":"interval","minutes":5},"actions":[{"type":"custom","tool":"t","args":{},"args":{}}],"enabled":false,"enabled":false})",
    R"({"id":"t6","other":1,"other":2,"name":"n","description":"d","schedule":{"type":"interval","minutes":5},"actions":[],"enabled":false})",
    R"({"id":"t7","name":"n","description":"d","schedule":{"type":"interval","minutes":5},"actions":[{"type":"custom","tool":"t","args":{"a":1,"a":2}}],"enabled":false})",
    R"({"id":"t8","name":"n","description":"d","schedule":{"type":"interval","minutes":5},"actions":[],"enabled":false})",
};

// The ways a call reaches the dispatcher, each made from the call's arguments: a headless line
// read the fast way, one with spaces, one the JSON library reads (a "-0" elsewhere in the line
// sends it there), and a message of the window's bridge.
struct Way {
  const char* name;
  std::function<std::string(const std::string& args)> text;
  bool bridge = false;
};

const std::vector<Way> kWays = {
    {"headless", [](const std::string& args) { return R"({"id":1,"cmd":"background_add_task","args":)" + args + "}"; }},
    {"headless with spaces",
     [](const std::string& args) { return R"({ "id": 1, "cmd": "background_add_task", "args": )" + args + " }"; }},
    {"headless, read by the library",
     [](const std::string& args) { return R"({"id":1,"cmd":"background_add_task","n":-0,"args":)" + args + "}"; }},
    {"bridge", [](const std::string& args) { return R"({"t":")" + kToken + R"(","n":"background_add_task","a":)" + args + "}"; },
     true},
};

class TaskRepeatedKeys : public ::testing::Test {
 protected:
  TaskRepeatedKeys() {
    background::RunnerOptions options;
    options.home = home_.path();
    states_.add(std::make_shared<background::TaskRunner>(options));
  }

  // The call a shell's reader makes of `text`, dispatched; its answer.
  shell::Answer dispatch(const Way& way, const std::string& text) {
    shell::Call call;
    if (way.bridge) {
      auto read = shell::read_bridge_call(text, kToken);
      if (!read) return core::fail("the bridge refused the message: " + read.error());
      call.name = std::move(read->name);
      call.payload = std::move(read->payload);
      call.repeated_keys = std::move(read->repeated_keys);
    } else {
      auto read = reader_.read(text);
      if (!read) return core::fail("the line was refused: " + read.error().message);
      call.name = std::move(read->name);
      call.payload = std::move(read->payload);
      call.repeated_keys = std::move(read->repeated_keys);
    }
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<shell::Answer> answer;
    call.reply = [&](shell::Answer a) {
      std::lock_guard lock(mutex);
      answer = std::move(a);
      answered.notify_all();
    };
    Dispatcher dispatcher(background::background_commands(), states_, runtime_);
    if (!dispatcher.dispatch(std::move(call))) return core::fail("no row");
    std::unique_lock lock(mutex);
    if (!answered.wait_for(lock, testkit::wait_limit(std::chrono::seconds(30)), [&] { return answer.has_value(); }))
      return core::fail("no answer");
    return std::move(*answer);
  }

  testkit::TempHome home_;
  core::StateRegistry states_;
  core::Runtime runtime_{1, 2};
  shell::RequestReader reader_;
};

TEST_F(TaskRepeatedKeys, EveryReaderReadsATaskAsTheTasksFileDoes) {
  for (const auto& task : kTasks) {
    const auto file = background::read_task_list("[" + task + "]");
    for (const auto& way : kWays) {
      const shell::Answer answer = dispatch(way, way.text(R"({"task":)" + task + "}"));
      if (file) {
        ASSERT_TRUE(answer) << way.name << ": " << task << "\n" << answer.error();
        EXPECT_EQ(answer->tree(), ordered_json(file->at(0).id)) << way.name << ": " << task;
      } else {
        ASSERT_FALSE(answer) << way.name << ": " << task;
        EXPECT_EQ(answer.error(), "invalid args `task` for command `background_add_task`: " + file.error())
            << way.name << ": " << task;
      }
    }
  }
  // The table holds both kinds: tasks the file refuses and tasks it takes.
  const auto refused = background::read_task_list("[" + kTasks.front() + "]");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "duplicate field `id`");
  EXPECT_TRUE(background::read_task_list("[" + kTasks.back() + "]"));
}

// The arguments' own keys are read as before, the last of repeated ones winning: a task given
// twice is the second, whatever the first held.
TEST_F(TaskRepeatedKeys, ATaskGivenTwiceIsTheLastOneWhateverTheFirstHeld) {
  const std::string first = kTasks.front();
  const std::string last = kTasks.back();
  for (const auto& way : kWays) {
    const std::string text = way.text(R"({"task":)" + first + R"(,"task":)" + last + "}");
    const shell::Answer answer = dispatch(way, text);
    ASSERT_TRUE(answer) << way.name << ": " << answer.error();
    EXPECT_EQ(answer->tree(), ordered_json("t8")) << way.name;
  }
}

}  // namespace
}  // namespace quor::app
