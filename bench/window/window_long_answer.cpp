// How a long answer fares in the real window: the application's page under Xvfb (the chat window
// probe of tests/chat_window, in its long_answer scenario) streams a Markdown answer of
// QUOR_BENCH_TOKENS tokens (default 20,000) at about QUOR_BENCH_RATE tokens a second (default 60),
// one NDJSON line a token, from a fake inference server; each run reports whether the answer
// streamed to its end or the window's web process was lost, and when. QUOR_BENCH_RUNS runs
// (default 3), QUOR_BENCH_PARALLEL of them at once (default 1). The web view's settings are the
// shell's own, so a run on a machine with only a software OpenGL shows what its users get.
// Run from build/bench/ after a build with the tests: ./bench_window_long_answer (QUOR_BENCH_PROBE
// names another build of the probe to run instead).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../machine_load.hpp"
#include "../smoke_size.hpp"
#include "core/json.hpp"
#include "testkit.hpp"
#include "window_run.hpp"

using namespace quor;
namespace fs = std::filesystem;

namespace {

int setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// A Markdown answer of about `count` tokens of up to four characters, as a model writes one:
// headings, paragraphs with inline marks and links, lists, code blocks and tables.
std::vector<std::string> answer_tokens(int count) {
  static const std::vector<std::string> words = {"the", "page", "draws", "each", "piece", "of", "the", "answer", "once", "and",
                                                 "only", "the", "open", "block", "at", "its", "end", "again", "while", "it", "streams"};
  auto sentence = [&](int k, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + words[static_cast<std::size_t>(k * 7 + i * 3) % words.size()];
    return out;
  };
  std::string text;
  for (int k = 0; text.size() < static_cast<std::size_t>(count) * 5; ++k) {
    const std::string n = std::to_string(k);
    text += "## Part " + std::to_string(k + 1) + ": " + sentence(k, 4) + "\n\n";
    text += sentence(k, 30) + " **" + sentence(k + 1, 3) + "**, then `step_" + n + "()` and [the notes](https://example.com/notes/" + n +
            "). " + sentence(k + 2, 25) + ".\n\n";
    for (int i = 0; i < 5; ++i) text += "- " + sentence(k + i, 8) + " *" + words[static_cast<std::size_t>(k + i) % words.size()] + "*\n";
    text += "\n```ts\n";
    for (int i = 0; i < 10; ++i) text += "const value" + std::to_string(i) + " = compute(" + n + ", " + std::to_string(i) + "); // " + sentence(k + i, 4) + "\n";
    text += "```\n\n";
    if (k % 3 == 0) {
      text += "| step | what | cost |\n|---|---|---|\n";
      for (int i = 0; i < 4; ++i) text += "| " + std::to_string(i + 1) + " | " + sentence(k + i, 3) + " | " + std::to_string(i * 10 + k) + " ms |\n";
      text += "\n";
    }
  }
  // Blanks stay with the piece after them; a run of other characters is cut every four.
  std::vector<std::string> tokens;
  std::size_t at = 0;
  while (at < text.size() && tokens.size() < static_cast<std::size_t>(count)) {
    std::size_t end = at;
    while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    std::size_t word = end;
    while (end < text.size() && end - word < 4 && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    tokens.push_back(text.substr(at, end - at));
    at = end;
  }
  return tokens;
}

// The answer as the inference server streams it, a line a token, paced by the clock: a tenth of a
// second's tokens at a time, so a busy machine's late wake-ups do not slow the stream down.
testkit::HttpReply paced_reply(const std::vector<std::string>& tokens, int rate) {
  const std::size_t per_chunk = static_cast<std::size_t>(std::max(1, rate / 10));
  testkit::HttpReply reply = testkit::streamed_reply({tokens});
  testkit::HttpReply paced;
  paced.headers = reply.headers;
  for (std::size_t i = 0; i < reply.chunks.size(); i += per_chunk) {
    std::string chunk;
    for (std::size_t j = i; j < std::min(reply.chunks.size(), i + per_chunk); ++j) chunk += reply.chunks[j];
    paced.chunks.push_back(std::move(chunk));
  }
  paced.chunk_delay = std::chrono::milliseconds(1000 * static_cast<long>(per_chunk) / rate);
  return paced;
}

struct Outcome {
  std::string text;  // "finished after N s" or "lost (reason) after N s", or what went wrong
  bool lost = false;
};

Outcome run_once(const std::string& probe, const testkit::HttpReply& answer, int tokens) {
  testkit::TempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  testkit::write_fake_programs(dir.path() / "bin", dir.path() / "ran.txt");
  testkit::FakeInference fake{.version = "0.12.0", .answers_generate = true, .chat = [&answer](const std::string& text) {
                                return text == "long" ? answer : testkit::streamed_reply({{"Hello"}});
                              }};
  testkit::LoopbackHttpServer main([&fake](const testkit::HttpRequestSeen& request) { return testkit::answer_inference(fake, request); });
  testkit::LoopbackHttpServer large(testkit::answer_not_running), small(testkit::answer_not_running);
  const std::string ports = std::to_string(main.port()) + "," + std::to_string(large.port()) + "," + std::to_string(small.port());
  // The stream's own length and a margin for the start of the window on a busy machine.
  const auto stream = answer.chunk_delay * static_cast<long>(answer.chunks.size());
  const auto bound = std::chrono::duration_cast<std::chrono::seconds>(stream) + std::chrono::seconds(480);
  auto run = testkit::run_window_probe(probe, "long_answer", dir.path() / "bin", home,
                                       {{"QUOR_INFERENCE_PORTS", ports}, {"QUOR_PROBE_BOUND_SECONDS", std::to_string(bound.count())}},
                                       "1600x1200x24", bound + std::chrono::seconds(60));
  if (!run.error.empty()) return {"the probe did not run: " + run.error};
  const json& outcome = run.results["outcome"];
  char seconds[32] = "?";
  if (outcome.is_object() && outcome["seconds"].is_number()) std::snprintf(seconds, sizeof seconds, "%.1f", outcome["seconds"].get<double>());
  if (outcome.is_object() && outcome.contains("lost")) return {"web process lost (" + outcome["lost"].get<std::string>() + ") after " + seconds + " s", true};
  if (outcome.is_object() && outcome.value("finished", false)) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", tokens / outcome["seconds"].get<double>());
    return {"finished after " + std::string(seconds) + " s, " + rate + " tokens/s as the page read them (" + outcome["chars"].dump() +
            " characters shown)"};
  }
  if (const json& stalled = run.results["watchdog"]; stalled.is_string()) {
    // The stream outlasted the bound (a busy machine reads it slower than it is sent) with the
    // web process still there.
    return {"still streaming when the bound ended the run (" + stalled.get<std::string>() + "), web process not lost"};
  }
  std::string tail = run.output.size() > 2000 ? run.output.substr(run.output.size() - 2000) : run.output;
  return {"no outcome (exit " + std::to_string(run.exit_code) + "): " + tail};
}

}  // namespace

int main() {
  // Another build of the probe (a shell with other settings) may stand in for this build's.
  const char* other = std::getenv("QUOR_BENCH_PROBE");
  const std::string probe = other && *other ? other : QUOR_CHAT_WINDOW_PROBE;
  if (!fs::exists(probe)) {
    std::fprintf(stderr, "%s is missing: build the tests too\n", probe.c_str());
    return 1;
  }
  const int tokens = setting("QUOR_BENCH_TOKENS", quor::bench::sized(20000, 200));
  const int rate = setting("QUOR_BENCH_RATE", quor::bench::sized(60, 400));
  const int runs = setting("QUOR_BENCH_RUNS", quor::bench::sized(3, 1));
  const int parallel = std::min(runs, setting("QUOR_BENCH_PARALLEL", 1));
  const testkit::HttpReply answer = paced_reply(answer_tokens(tokens), rate);
  std::printf("%d tokens at %d tokens/s (%zu lines every %lld ms), %d runs, %d at a time\n", tokens, rate,
              static_cast<std::size_t>(std::max(1, rate / 10)), static_cast<long long>(answer.chunk_delay.count()), runs, parallel);
  std::fflush(stdout);
  const quor::bench::MachineLoad load;

  std::mutex mutex;
  int next = 0, lost = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      for (;;) {
        int index;
        {
          std::lock_guard lock(mutex);
          if (next >= runs) return;
          index = ++next;
        }
        Outcome outcome = run_once(probe, answer, tokens);
        std::lock_guard lock(mutex);
        lost += outcome.lost ? 1 : 0;
        std::printf("run %d: %s\n", index, outcome.text.c_str());
        std::fflush(stdout);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::printf("web process lost in %d of %d runs\n", lost, runs);
  return 0;
}
