// The headless loop itself, driven with a stream of lines and handlers that answer late or never.
#include "shell/headless_shell.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace quor::shell {
namespace {

using namespace std::chrono_literals;

// Captures what the shell writes to standard output for the life of the object.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  std::string text() {
    std::fflush(stdout);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }
  ~StdoutCapture() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }

 private:
  int saved_;
  std::FILE* file_;
};

TEST(HeadlessShell, EndOfInputWaitsABoundedTimeEvenForCallsThatNeverAnswer) {
  core::StateRegistry states;
  std::istringstream input("{\"id\":1,\"cmd\":\"hangs\"}\n{\"id\":2,\"cmd\":\"late\"}\n");
  // The hanging call holds the run for the whole bound, which leaves the late answer, 50 ms after
  // its call, room to come on a busy machine too.
  constexpr auto kDrainLimit = 2000ms;
  HeadlessShell shell(states, {&input, kDrainLimit});
  std::vector<std::thread> workers;
  auto started = std::chrono::steady_clock::now();
  std::string written;
  core::Result<int> status = 0;
  {
    // Only while the shell runs: a failure reported after it must reach the real output.
    StdoutCapture out;
    status = shell.run(nullptr, [&](Call& call) {
      if (call.name == "hangs") return true;  // taken, never answered
      workers.emplace_back([reply = call.reply] {
        std::this_thread::sleep_for(50ms);
        reply(ordered_json("done"));
      });
      return true;
    });
    written = out.text();
  }
  auto took = std::chrono::steady_clock::now() - started;
  for (auto& w : workers) w.join();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  // The hanging call never answers, so ending at all shows the wait is bounded; it lasted the bound.
  EXPECT_GE(took, kDrainLimit);
  EXPECT_EQ(written, "{\"id\":2,\"ok\":\"done\"}\n") << "the late answer is written, the hanging call given up";
}

// A call the shell gave up on at end of input may still answer after the shell has gone (the
// program ends its children only then): the answer, and work posted with it, are dropped
// without touching the shell's freed memory or its closed wake-up pipe.
TEST(HeadlessShell, AnAnswerThatComesAfterTheShellHasGoneIsDropped) {
  core::StateRegistry states;
  std::vector<std::function<void(Answer)>> late_replies;
  std::string written;
  {
    std::istringstream input("{\"id\":1,\"cmd\":\"hangs\"}\n{\"id\":2,\"cmd\":\"hangs\"}\n");
    auto shell = std::make_unique<HeadlessShell>(states, HeadlessShell::Options{&input, 10ms});
    StdoutCapture out;
    auto status = shell->run(nullptr, [&](Call& call) {
      late_replies.push_back(std::move(call.reply));  // taken, answered only once the shell has gone
      return true;
    });
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    shell.reset();
    // From another thread, as a task answers, and again from this one, the loop's own.
    ASSERT_EQ(late_replies.size(), 2u);
    std::thread task([&] { late_replies[0](ordered_json("too late")); });
    task.join();
    late_replies[1](ordered_json("too late"));
    written = out.text();
  }
  EXPECT_EQ(written, "");
}

// A line past the limit never reaches the handler: it is refused under its id, and the next line
// is served.
TEST(HeadlessShell, ALinePastTheLimitIsRefusedAndServingGoesOn) {
  core::StateRegistry states;
  const std::string line = "{\"id\":5,\"cmd\":\"seen\",\"args\":\"" + std::string(kRequestLineLimit, 'a') + "\"}";
  std::istringstream input(line + "\n{\"id\":6,\"cmd\":\"seen\"}\n");
  HeadlessShell shell(states, {&input, 1000ms});
  std::vector<std::size_t> seen;
  std::string written;
  {
    StdoutCapture out;
    auto status = shell.run(nullptr, [&](Call& call) {
      seen.push_back(call.name.size());
      call.reply(ordered_json("done"));
      return true;
    });
    ASSERT_TRUE(status);
    written = out.text();
  }
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(written, "{\"id\":5,\"error\":\"invalid request: the line is " + std::to_string(line.size()) +
                         " bytes long, past the limit of " + std::to_string(kRequestLineLimit) +
                         " bytes\"}\n{\"id\":6,\"ok\":\"done\"}\n");
}

TEST(HeadlessShell, AnswerLinesKeepTheirFormAndOrder) {
  core::StateRegistry states;
  std::istringstream input(
      "{\"id\":{\"b\":1,\"a\":2},\"cmd\":\"echo\",\"args\":{\"z\":1,\"a\":[1.5,\"\\u00e9\"]}}\n"
      "\n"
      "not json\n"
      "{\"id\":\"x\"}\n"
      "{\"id\":7,\"cmd\":\"nope\"}\n");
  HeadlessShell shell(states, {&input, 1000ms});
  StdoutCapture out;
  auto status = shell.run(nullptr, [&](Call& call) {
    if (call.name != "echo") return false;
    call.reply(ordered_json(*args_json(call.payload)));
    return true;
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(out.text(),
            "{\"id\":{\"a\":2,\"b\":1},\"ok\":{\"a\":[1.5,\"\xC3\xA9\"],\"z\":1}}\n"
            "{\"id\":null,\"error\":\"invalid request: expected one JSON object per line\"}\n"
            "{\"id\":\"x\",\"error\":\"invalid request: missing \\\"cmd\\\"\"}\n"
            "{\"id\":7,\"error\":\"Command nope not found\"}\n");
}

// Calls answered out of order, from another thread and on the spot, each under its own id however
// many lines went by meanwhile; unknown names of every shape refused with their text escaped.
TEST(HeadlessShell, EachAnswerKeepsItsOwnIdWhateverTheOrder) {
  core::StateRegistry states;
  std::istringstream input(
      "{\"id\":\"first, answered last\",\"cmd\":\"slow\"}\n"
      "{\"id\":2,\"cmd\":\"now\"}\n"
      "{\"id\":[3,\"x\"],\"cmd\":\"na\\\\\\\"me\\\\n\"}\n"
      "{\"id\":4,\"cmd\":\"now\"}\n"
      "{\"id\":5,\"cmd\":\"\\u00e9\\u0001\"}\n"
      "{\"id\":\"moved\",\"cmd\":\"moved\"}\n"
      "{\"id\":\"taken\",\"cmd\":\"taken\"}\n"
      "{\"id\":6,\"cmd\":\"now\"}\n"
      "{\"id\":7,\"cmd\":\"go\"}\n");
  HeadlessShell shell(states, {&input, 10s});
  std::promise<void> go;
  std::shared_future<void> ready = go.get_future().share();
  std::thread worker, mover;
  StdoutCapture out;
  auto status = shell.run(nullptr, [&](Call& call) {
    if (call.name == "slow") {
      // Keeps a copy of the reply, leaving the call as it was.
      worker = std::thread([reply = call.reply, ready]() mutable {
        ready.wait();
        reply(ordered_json("late"));
      });
      return true;
    }
    if (call.name == "moved") {
      // Takes the call with its reply, as the dispatcher hands a call to a task.
      mover = std::thread([taken = std::make_shared<Call>(std::move(call)), ready] {
        ready.wait();
        taken->reply(ordered_json("moved late"));
      });
      return true;
    }
    if (call.name == "taken") {
      // Takes the call and answers it at once: the next line must not find the reply gone.
      Call taken = std::move(call);
      taken.reply(ordered_json("taken"));
      return true;
    }
    if (call.name == "now" || call.name == "go") {
      call.reply(ordered_json(call.name));
      if (call.name == "go") go.set_value();
      return true;
    }
    return false;
  });
  worker.join();
  mover.join();
  ASSERT_TRUE(status);
  const std::string text = out.text();
  const std::string at_once =
      "{\"id\":2,\"ok\":\"now\"}\n"
      "{\"id\":[3,\"x\"],\"error\":\"Command na\\\\\\\"me\\\\n not found\"}\n"
      "{\"id\":4,\"ok\":\"now\"}\n"
      "{\"id\":5,\"error\":\"Command \xC3\xA9\\u0001 not found\"}\n"
      "{\"id\":\"taken\",\"ok\":\"taken\"}\n"
      "{\"id\":6,\"ok\":\"now\"}\n"
      "{\"id\":7,\"ok\":\"go\"}\n";
  ASSERT_EQ(text.substr(0, at_once.size()), at_once);
  // The two late answers come in whichever order their threads reach the loop.
  const std::string late = text.substr(at_once.size());
  const std::string slow = "{\"id\":\"first, answered last\",\"ok\":\"late\"}\n";
  const std::string moved = "{\"id\":\"moved\",\"ok\":\"moved late\"}\n";
  EXPECT_TRUE(late == slow + moved || late == moved + slow) << late;
}

// Every call carries the loop's one answer buffer; once a long text answer is written out, its
// room comes back to the buffer for the next long answer, so a repeated list allocates once.
TEST(HeadlessShell, ALongAnswersRoomGoesToTheNextCall) {
  core::StateRegistry states;
  std::istringstream input("{\"id\":1,\"cmd\":\"list\"}\n{\"id\":2,\"cmd\":\"list\"}\n");
  HeadlessShell shell(states, {&input, 1000ms});
  std::vector<core::AnswerBuffer*> handed;
  std::vector<std::size_t> room;
  StdoutCapture out;
  auto status = shell.run(nullptr, [&](Call& call) {
    handed.push_back(call.answer_buffer);
    std::string text = call.answer_buffer->take();
    room.push_back(text.capacity());
    text.assign(200000, '1');
    call.reply(core::AnswerJson::from_text(std::move(text)));
    return true;
  });
  ASSERT_TRUE(status);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_NE(handed[0], nullptr);
  EXPECT_EQ(handed[0], handed[1]);
  EXPECT_LT(room[0], 200000u);
  EXPECT_GE(room[1], 200000u) << "the first answer's room was handed back";
  const std::string line = "{\"id\":1,\"ok\":" + std::string(200000, '1') + "}\n";
  EXPECT_EQ(out.text(), line + "{\"id\":2,\"ok\":" + std::string(200000, '1') + "}\n");
}

// One answer of 8 MB, as text from the answer buffer, as a tree and as an error, leaves no more
// room behind than the bound: the next answers start from what a usual answer needs.
TEST(HeadlessShell, ALargeAnswerLeavesOnlyBoundedRoomBehind) {
  constexpr std::size_t kLarge = 8 * 1024 * 1024;
  core::StateRegistry states;
  std::istringstream input(
      "{\"id\":1,\"cmd\":\"text\"}\n{\"id\":2,\"cmd\":\"tree\"}\n{\"id\":3,\"cmd\":\"error\"}\n"
      "{\"id\":4,\"cmd\":\"room\"}\n");
  HeadlessShell shell(states, {&input, 1000ms});
  std::size_t buffer_room = 0;
  std::vector<std::size_t> line_sizes;
  {
    StdoutCapture out;
    auto status = shell.run(nullptr, [&](Call& call) {
      if (call.name == "text") {
        std::string text = call.answer_buffer->take();
        text.assign(kLarge, '1');
        call.reply(core::AnswerJson::from_text(std::move(text)));
      } else if (call.name == "tree") {
        call.reply(ordered_json::array({std::string(kLarge, 'x')}));
      } else if (call.name == "error") {
        call.reply(core::fail(std::string(kLarge, 'e')));
      } else {
        buffer_room = call.answer_buffer->take().capacity();
        call.reply(ordered_json(shell.kept_answer_room()));
      }
      return true;
    });
    ASSERT_TRUE(status);
    std::istringstream lines(out.text());
    for (std::string line; std::getline(lines, line);) line_sizes.push_back(line.size());
  }
  // Every large answer was written whole...
  ASSERT_EQ(line_sizes.size(), 4u);
  EXPECT_GT(line_sizes[0], kLarge);
  EXPECT_GT(line_sizes[1], kLarge);
  EXPECT_GT(line_sizes[2], kLarge);
  // ...and what the shell and its answer buffer keep afterwards is bounded.
  EXPECT_LE(buffer_room, core::kAnswerRoomKept);
  EXPECT_LE(shell.kept_answer_room(), 2 * core::kAnswerRoomKept);
}

}  // namespace
}  // namespace quor::shell
