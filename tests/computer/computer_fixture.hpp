#pragma once
// Computer-use tests run like the scripts tests: a fresh HOME and nothing but fakes on PATH. The
// JavaScript programs handed to `osascript -l JavaScript -e` are read back from its calls.
#include <map>
#include <string>
#include <vector>

#include "computer/commands.hpp"
#include "core/home.hpp"
#include "scripts_fixture.hpp"

namespace quor::computer::testing {

using scripts::reply;

class ComputerTest : public scripts::testing::ScriptsTest {
 protected:
  void SetUp() override {
    ScriptsTest::SetUp();
    for (auto& row : computer_commands(core::data_dir_in(home_.path()))) rows_.emplace(row.name, std::move(row));
  }
  core::CommandResult call(const std::string& name, const json& args = json::object()) {
    return testkit::call_row(rows_, name, args, registry_);
  }
  // The program of every JavaScript run so far, in order; each call must have the runner's form.
  std::vector<std::string> programs() const {
    std::vector<std::string> out;
    for (const auto& c : fakes_.calls("osascript")) {
      EXPECT_EQ(c.argv.size(), 4u);
      if (c.argv.size() != 4) continue;
      EXPECT_EQ(c.argv[0], "-l");
      EXPECT_EQ(c.argv[1], "JavaScript");
      EXPECT_EQ(c.argv[2], "-e");
      out.push_back(c.argv[3]);
    }
    return out;
  }
  std::string only_program() const {
    auto all = programs();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? std::string() : all.back();
  }
  // A program that begins with a line feed and ends every line with one.
  static std::string lines(const std::vector<std::string>& body) {
    std::string out = "\n";
    for (const auto& l : body) out += l + "\n";
    return out;
  }

  std::map<std::string, core::CommandRow> rows_;
  core::StateRegistry registry_;
};

}  // namespace quor::computer::testing
