// The headless program's answers to a fixed corpus of request lines, byte for byte: whoever
// reshapes the request reader or the argument checks compares against what they answered before.
//
// The lines are golden/requests.jsonl (written by golden/generate.py, which says what they cover and
// which commands may run their bodies); golden/answers.jsonl holds the answer to each line, or an
// empty line for a line that gets none. When an answer changes on purpose, run this test with
// QUOR_GOLDEN_RECORD=1 to write answers.jsonl anew from the program's answers, and review its diff.
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "main/headless_child.hpp"
#include "testkit.hpp"

namespace quor {
namespace {

using namespace std::chrono_literals;

const std::string kGoldenDir = QUOR_GOLDEN_DIR;

// Sent after every line of the corpus: an unknown name, answered on the main loop at once, so the
// answers the loop writes before the n-th sentinel's are those of the first n lines.
const std::string kSentinel = R"({"id":"~","cmd":"~"})";
const std::string kSentinelAnswer = R"({"id":"~","error":"Command ~ not found"})";

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line number n of an id "A<n>" or "L<n>" (1-based), which the corpus gives the lines whose
// answers may come out of order; none for any other id.
std::optional<std::size_t> line_of_id(const json& id) {
  if (!id.is_string()) return std::nullopt;
  const std::string& text = id.get_ref<const std::string&>();
  if (text.size() < 2 || (text[0] != 'A' && text[0] != 'L')) return std::nullopt;
  std::size_t n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data() + 1, end, n);
  if (ec != std::errc() || ptr != end || n == 0) return std::nullopt;
  return n;
}

// The id of a JSON line of the program's output (an answer or an event), null when it has none.
json id_of(const std::string& line) {
  auto parsed = core::parse_json(line);
  if (!parsed || !parsed->is_object() || !parsed->contains("id")) return nullptr;
  return (*parsed)["id"];
}

// Whether a request line is one an async row answers off the main loop: its id is "A<n>", n its
// own line number.
bool answered_off_the_loop(const std::string& request, std::size_t line_number) {
  auto parsed = core::parse_json(request);
  if (!parsed || !parsed->is_object() || !parsed->contains("id")) return false;
  const json& id = (*parsed)["id"];
  return id.is_string() && id.get_ref<const std::string&>()[0] == 'A' && line_of_id(id) == line_number;
}

struct Answers {
  std::vector<std::optional<std::string>> by_line;
  std::vector<std::string> faults;  // answers that belong to no line, or to a line answered already
};

// Runs the program over the corpus and assigns every answer to its line.
Answers run_corpus(const std::vector<std::string>& requests) {
  Answers out;
  out.by_line.resize(requests.size());
  std::vector<bool> awaited(requests.size());
  std::size_t awaited_left = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    awaited[i] = answered_off_the_loop(requests[i], i + 1);
    if (awaited[i]) ++awaited_left;
  }

  testkit::TempHome home;
  testkit::FakePrograms fakes;
  fakes.only_fakes();
  testkit::HeadlessChild child;
  if (!child.started()) {
    out.faults.push_back("the program did not start");
    return out;
  }
  std::string input;
  for (const auto& line : requests) input.append(line).append("\n").append(kSentinel).append("\n");
  input.pop_back();  // send() ends the text with its own line break
  // The program answers while it reads, so the input goes in from a thread of its own.
  std::thread writer([&child, &input] { child.send(input); });

  std::size_t sentinels = 0;
  const auto take = [&](const std::string& line) {
    if (!line.starts_with("{\"id\":")) return;  // events are not answers
    if (line == kSentinelAnswer) {
      ++sentinels;
      return;
    }
    const json id = id_of(line);
    std::optional<std::size_t> n = line_of_id(id);
    if (!n && sentinels < requests.size()) n = sentinels + 1;
    if (!n || *n > requests.size()) {
      out.faults.push_back("an answer to no line: " + line);
      return;
    }
    auto& slot = out.by_line[*n - 1];
    if (slot) {
      out.faults.push_back("line " + std::to_string(*n) + " answered again: " + line);
      return;
    }
    slot = line;
    if (awaited[*n - 1]) --awaited_left;
  };
  // Each wait is for the next answer; how long the whole run takes is no bound of the test's.
  while (sentinels < requests.size() || awaited_left > 0) {
    auto line = child.next_line(testkit::wait_limit(60s));
    if (!line) {
      out.faults.push_back("no answer came after " + std::to_string(sentinels) + " lines; " +
                           std::to_string(awaited_left) + " answers off the loop still awaited");
      break;
    }
    take(*line);
  }
  writer.join();
  const int status = child.finish(testkit::wait_limit(60s));
  if (status != 0) out.faults.push_back("the program exited with status " + std::to_string(status));
  // Whatever came after the last awaited answer counts too (it would be an answer too many).
  while (auto line = child.next_line(testkit::wait_limit(10s))) take(*line);
  return out;
}

// A line shown in a failure: long lines cut, bytes that are not printable ASCII escaped.
std::string shown(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < 300; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (out.size() >= 300) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

TEST(GoldenCorpus, EveryLineIsAnsweredAsRecorded) {
  const std::vector<std::string> requests = read_lines(kGoldenDir + "/requests.jsonl");
  ASSERT_GT(requests.size(), 1000u) << "the corpus is missing; run tests/shell/golden/generate.py";
  Answers got = run_corpus(requests);
  for (const auto& fault : got.faults) ADD_FAILURE() << fault;

  const char* record = std::getenv("QUOR_GOLDEN_RECORD");
  if (record && std::string(record) == "1") {
    ASSERT_TRUE(got.faults.empty()) << "nothing recorded while the run has faults";
    std::ofstream out(kGoldenDir + "/answers.jsonl", std::ios::binary | std::ios::trunc);
    for (const auto& answer : got.by_line) out << answer.value_or("") << "\n";
    ASSERT_TRUE(out.good());
    std::cout << "recorded the answers to " << requests.size() << " lines in " << kGoldenDir << "/answers.jsonl\n";
    return;
  }

  const std::vector<std::string> recorded = read_lines(kGoldenDir + "/answers.jsonl");
  ASSERT_EQ(recorded.size(), requests.size()) << "answers.jsonl does not hold one line for each request";
  std::ostringstream differences;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string now = got.by_line[i].value_or("");
    if (now == recorded[i]) continue;
    if (++differing <= 10) {
      differences << "line " << (i + 1) << ": " << shown(requests[i]) << "\n  recorded: " << shown(recorded[i])
                  << "\n  now:      " << shown(now) << "\n";
    }
  }
  EXPECT_EQ(differing, 0u) << differing << " of " << requests.size()
                           << " lines are answered otherwise than recorded (the first of them below; when the change "
                              "is meant, run with QUOR_GOLDEN_RECORD=1):\n"
                           << differences.str();
}

}  // namespace
}  // namespace quor
