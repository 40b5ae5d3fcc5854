#pragma once
// Every scripts test runs with a fresh HOME and a PATH that holds nothing but fakes, so no real
// program (macOS-named or Linux look-alike) can ever be started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit.hpp"

namespace quor::scripts {

// A fake program's answer: standard output, standard error, exit status, delay before answering.
inline testkit::FakeReply reply(std::string out, std::string err = "", int status = 0, double sleep_seconds = 0) {
  testkit::FakeReply r;
  r.out = std::move(out);
  r.err = std::move(err);
  r.status = status;
  r.sleep_seconds = sleep_seconds;
  return r;
}

}  // namespace quor::scripts

namespace quor::scripts::testing {

class ScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override { fakes_.only_fakes(); }

  // The script text of every `osascript -e` call so far.
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const auto& call : fakes_.calls("osascript")) {
      for (std::size_t i = 0; i + 1 < call.argv.size(); ++i) {
        if (call.argv[i] == "-e") out.push_back(call.argv[i + 1]);
      }
    }
    return out;
  }
  // The calls of `name` once there are at least `count` of them (programs started detached
  // answer after the call that started them); fewer when `limit` runs out first.
  std::vector<testkit::FakeCall> wait_calls(const std::string& name, std::size_t count,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = quor::testkit::deadline_in(limit);
    auto calls = fakes_.calls(name);
    while (calls.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      calls = fakes_.calls(name);
    }
    return calls;
  }
  // Temporarily a PATH of nothing but the fakes (no shell tools), for programs that must be missing.
  struct OnlyFakeFolder {
    explicit OnlyFakeFolder(const testkit::FakePrograms& fakes) : old(std::getenv("PATH")) {
      ::setenv("PATH", fakes.dir().c_str(), 1);
    }
    ~OnlyFakeFolder() { ::setenv("PATH", old.c_str(), 1); }
    std::string old;
  };
  std::string only_script() const {
    auto all = scripts();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? std::string() : all.front();
  }

  testkit::TempHome home_;
  testkit::FakePrograms fakes_;
};

// The double-quoted string literals of an AppleScript text, decoded the way AppleScript reads
// them (a backslash takes the next character as it is). Lets tests check that inserted text
// stayed inside its literal: the script's literals are exactly the expected values.
inline std::vector<std::string> applescript_literals(const std::string& script) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < script.size()) {
    if (script[i] != '"') {
      ++i;
      continue;
    }
    std::string value;
    ++i;
    bool closed = false;
    while (i < script.size()) {
      char c = script[i++];
      if (c == '\\' && i < script.size()) {
        char next = script[i++];
        value += next;  // \" and \\ stand for themselves
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value += c;
      }
    }
    if (!closed) value = "<unterminated>" + value;
    out.push_back(value);
  }
  return out;
}

// Texts that would end or break out of a literal if they were not escaped.
inline const std::vector<std::string>& hostile_texts() {
  static const std::vector<std::string> texts = {
      "Say \"hi\"",
      "back\\slash",
      "trailing backslash\\",
      "\\\" & (do shell script \"id\") & \"",
      "line one\nline two\r\nthree",
      "$(rm -rf ~) `id` ; | &&",
      "caf\xC3\xA9 \xE2\x98\x90 \xF0\x9F\x98\x80 \xE2\x80\x94",
      "\"",
      "",
  };
  return texts;
}

}  // namespace quor::scripts::testing
