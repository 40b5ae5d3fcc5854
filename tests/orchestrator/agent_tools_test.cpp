#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "orchestrator/tools.hpp"
#include "testkit.hpp"

namespace quor::orchestrator {
namespace {

namespace fs = std::filesystem;

std::string run_tool(const std::string& name, const std::string& args_json, const NativeToolOptions& options) {
  return execute_native_tool_call(OllamaToolCall{{name, ordered_json::parse(args_json)}}, options);
}

class AgentTools : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(work_.path());
  }
  void TearDown() override { fs::current_path(old_cwd_); }
  NativeToolOptions in_home() const {
    NativeToolOptions options;
    options.home = home_.path();
    return options;
  }
  // A tool call whose "~/" is this test's home.
  std::string call(const std::string& name, const std::string& args_json) const {
    return run_tool(name, args_json, in_home());
  }
  testkit::TempHome home_;
  testkit::TempDir work_;
  fs::path old_cwd_;
};

TEST_F(AgentTools, CallShapeErrors) {
  EXPECT_EQ(call("read_file", R"(["a"])"), "Error: tool 'read_file' received malformed arguments (expected object)");
  EXPECT_EQ(call("list_files", R"("x")"), "Error: tool 'list_files' received malformed arguments (expected object)");
  EXPECT_EQ(call("Read_File", R"({"path":"x"})"), "Unknown tool: Read_File");
  EXPECT_EQ(call("read_file", R"({"path":5})"), "Error: read_file requires a 'path' argument");
  EXPECT_EQ(call("read_file", R"({"path":""})"), "Error: read_file requires a 'path' argument");
  EXPECT_EQ(call("search_code", R"({})"), "Error: search_code requires a 'query' argument");
  EXPECT_EQ(call("run_command", R"({"command":null})"), "Error: run_command requires a 'command' argument");
  EXPECT_EQ(call("write_file", R"({"content":"x"})"), "Error: write_file requires a 'path' argument");
  EXPECT_EQ(call("write_file", R"({"path":"~/a.txt"})"), "Error: write_file requires a 'content' argument");
}

TEST_F(AgentTools, ReadFileCapsAtWholeCharacters) {
  testkit::write_file(home_.path() / "big.txt", std::string(12000, 'a'));
  auto out = call("read_file", R"({"path":"~/big.txt"})");
  EXPECT_EQ(out, std::string(10000, 'a') + "\n... [truncated, 12000 total bytes]");

  // A three-byte character over bytes 9999..10001 is dropped whole.
  std::string text = std::string(9999, 'b') + "\xE2\x82\xAC" + "tail";
  testkit::write_file(work_.path() / "euro.txt", text);
  EXPECT_EQ(call("read_file", R"({"path":"euro.txt"})"),
            std::string(9999, 'b') + "\n... [truncated, " + std::to_string(text.size()) + " total bytes]");

  std::string exact(10000, 'c');
  testkit::write_file(work_.path() / "exact.txt", exact);
  EXPECT_EQ(call("read_file", R"({"path":"exact.txt"})"), exact);

  auto missing = call("read_file", R"({"path":"~/nope.txt"})");
  EXPECT_EQ(missing, "Error: Cannot read " + (home_.path() / "nope.txt").string() +
                         ": No such file or directory (os error 2)");
  EXPECT_EQ(call("read_file", R"({"path":"/dev/zero"})"), "Error: Cannot read /dev/zero: not a regular file");
}

TEST_F(AgentTools, ListFilesSortsDirectoriesFirstAndCaps) {
  fs::create_directory(work_.path() / "Zed");
  fs::create_directory(work_.path() / "alpha");
  testkit::write_file(work_.path() / "b.txt", "x");
  EXPECT_EQ(call("list_files", R"({})"), "[DIR] Zed\n[DIR] alpha\n[FILE] b.txt");
  EXPECT_EQ(call("list_files", R"({"directory":7})"), "[DIR] Zed\n[DIR] alpha\n[FILE] b.txt");

  fs::create_directory(home_.path() / "many");
  for (int i = 0; i < 400; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%03d.txt", i);
    testkit::write_file(home_.path() / "many" / name, "");
  }
  auto out = call("list_files", R"({"directory":"~/many"})");
  const std::string note = "\n... [truncated]";
  ASSERT_GT(out.size(), note.size());
  EXPECT_EQ(out.substr(out.size() - note.size()), note);
  EXPECT_EQ(out.size(), 3000 + note.size());
  EXPECT_EQ(out.rfind("[FILE] file-000.txt\n[FILE] file-001.txt", 0), 0u);

  EXPECT_EQ(call("list_files", R"({"directory":"~/missing"})"),
            "Error: Cannot read directory " + (home_.path() / "missing").string() +
                ": No such file or directory (os error 2)");
}

TEST_F(AgentTools, SearchCode) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "needle " + std::to_string(i) + "\n";
  testkit::write_file(work_.path() / "a.rs", many);
  testkit::write_file(work_.path() / "b.txt", "needle\n--help\n");
  auto out = call("search_code", R"({"query":"needle","file_pattern":"*.rs"})");
  // At most 30 lines per file, and only the included files.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 30);
  EXPECT_EQ(out.find("b.txt"), std::string::npos);
  EXPECT_EQ(out.rfind("./a.rs:1:needle 0\n", 0), 0u) << out;
  // A query that looks like an option is still searched for.
  EXPECT_EQ(call("search_code", R"({"query":"--help"})"), "./b.txt:2:--help\n");
  EXPECT_EQ(call("search_code", R"({"query":"absent-word-xyz"})"), "No matches found.");
  // An empty include pattern is passed on (and matches no file name).
  EXPECT_EQ(call("search_code", R"({"query":"needle","file_pattern":""})"), "No matches found.");

  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "needle" + std::string(300, 'x') + "\n";
  testkit::write_file(work_.path() / "wide.md", wide);
  auto capped = call("search_code", R"({"query":"needle","file_pattern":"*.md"})");
  // 30 lines of "./wide.md:N:needlexxx...\n": 318 bytes plus the digits of N.
  EXPECT_EQ(capped.substr(5000), "\n... [truncated, 9591 total bytes]");
}

TEST_F(AgentTools, RunCommand) {
  EXPECT_EQ(call("run_command", R"({"command":"printf ok; printf warn >&2"})"), "ok\nSTDERR: warn");
  EXPECT_EQ(call("run_command", R"({"command":"exit 3"})"), "");
  EXPECT_EQ(call("run_command", R"({"command":"printf '  spaced  '"})"), "  spaced  ");
  EXPECT_EQ(call("run_command", R"({"command":"sudo ls"})"), "Blocked: privilege escalation (sudo)");
  EXPECT_EQ(call("run_command", R"({"command":"touch made; rm -rf /tmp/none"})"),
            "Blocked dangerous pattern: rm -rf /");
  EXPECT_FALSE(fs::exists(work_.path() / "made"));
  EXPECT_EQ(call("run_command", R"({"command":"head -c 6000 /dev/zero | tr '\\0' z"})"),
            std::string(5000, 'z') + "\n... [truncated]");

  auto start = std::chrono::steady_clock::now();
  NativeToolOptions quick = in_home();
  quick.run_command_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(run_tool("run_command", R"({"command":"sleep 30"})", quick), "Error: command timed out after 30 seconds");
  // Under the child's 30 s, so the time-out ended it; the rest is margin for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(AgentTools, GitStatusRunsInTheGivenDirectory) {
  testkit::FakePrograms fakes;
  fakes.add_script("git", "pwd; printf '## main\\n M src/x.cpp\\n'; echo oops >&2; exit 128");
  auto out = call("git_status", R"({"path":"~/"})");
  EXPECT_EQ(out, home_.path().string() + "\n## main\n M src/x.cpp\n");
  auto calls = fakes.calls("git");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"status", "--porcelain", "-b"}));
  EXPECT_EQ(call("git_status", R"({})"), fs::current_path().string() + "\n## main\n M src/x.cpp\n");
  auto missing = call("git_status", R"({"path":"/no/such/dir"})");
  EXPECT_EQ(missing.rfind("Error: Git error: ", 0), 0u) << missing;
}

TEST_F(AgentTools, WriteFile) {
  EXPECT_EQ(call("write_file", R"({"path":"~/new/deeper/f.txt","content":"héllo"})"),
            "Successfully wrote 6 bytes to " + (home_.path() / "new/deeper/f.txt").string());
  EXPECT_EQ(testkit::read_file(home_.path() / "new/deeper/f.txt"), "héllo");
  EXPECT_EQ(call("write_file", R"({"path":"~/empty.txt","content":""})"),
            "Successfully wrote 0 bytes to " + (home_.path() / "empty.txt").string());
  EXPECT_EQ(fs::file_size(home_.path() / "empty.txt"), 0u);

  EXPECT_EQ(call("write_file", R"({"path":"~/.zshrc","content":"x"})"),
            "Blocked: cannot write to '.zshrc' (sensitive hidden directory)");
  EXPECT_FALSE(fs::exists(home_.path() / ".zshrc"));

  // A link inside home that points outside it is refused, and nothing is written there.
  testkit::TempDir outside;
  fs::create_directory_symlink(outside.path(), home_.path() / "out");
  EXPECT_EQ(call("write_file", R"({"path":"~/out/x.txt","content":"x"})"),
            "Blocked: path '~/out/x.txt' is outside home directory");
  EXPECT_FALSE(fs::exists(outside.path() / "x.txt"));

  fs::create_directory(home_.path() / "adir");
  auto into_dir = call("write_file", R"({"path":"~/adir","content":"x"})");
  EXPECT_EQ(into_dir, "Error writing file: Is a directory (os error 21)");

  const NativeToolOptions no_home_options;  // no home
  auto no_home = run_tool("write_file", R"({"path":"~/x","content":"x"})", no_home_options);
  auto no_home_read = run_tool("read_file", R"({"path":"~/x"})", no_home_options);
  EXPECT_EQ(no_home, "Cannot determine home directory");
  EXPECT_EQ(no_home_read, "Error: Cannot determine home directory");
}

}  // namespace
}  // namespace quor::orchestrator
