#pragma once
// Calls the MCP rows the way the dispatcher does, with the state registered, and looks at what the
// servers left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "core/state_registry.hpp"
#include "mcp/commands.hpp"
#include "testkit.hpp"

namespace quor::mcp::testing {

namespace fs = std::filesystem;

// The state letter of /proc/<pid>/stat, or 0 when no such process exists (reaped or never there).
inline char process_state(int pid) {
  std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

// The processes whose parent is this test program, zombies included.
inline std::vector<int> own_children() {
  std::vector<int> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  const std::string me = std::to_string(::getpid());
  while (dirent* entry = ::readdir(proc)) {
    std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = testkit::read_file("/proc/" + name + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    // After ") S " comes the parent's pid.
    std::string rest = stat.substr(close + 4);
    if (rest.substr(0, rest.find(' ')) == me) out.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return out;
}

inline std::size_t own_thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

inline std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::string text = testkit::read_file(path);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class McpRows : public ::testing::Test {
 protected:
  explicit McpRows(std::chrono::milliseconds limit = testkit::wait_limit(std::chrono::seconds(10))) : rows_(mcp_commands(limit)) {
    states_.add(state_);
  }

  const core::CommandRow& row(const std::string& name) const {
    for (const auto& r : rows_)
      if (r.name == name) return r;
    throw std::runtime_error("no row " + name);
  }
  core::CommandResult call(const std::string& name, const json& args = json::object()) {
    return testkit::call_row(row(name), args, states_);
  }
  // The error text of a call that must fail, or a marker that it did not.
  std::string error_of(const std::string& name, const json& args) {
    auto r = call(name, args);
    if (r) return "<succeeded: " + r->dump() + ">";
    return r.error();
  }
  json servers() {
    auto r = call("mcp_list_servers");
    if (!r) return "<failed: " + r.error() + ">";
    return json(*r);
  }

  testkit::TempHome home_;
  std::vector<core::CommandRow> rows_;
  core::StateRegistry states_;
  std::shared_ptr<McpState> state_ = new_state();
};

}  // namespace quor::mcp::testing
