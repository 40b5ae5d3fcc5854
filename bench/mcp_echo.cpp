// Cost of a direct MCP tool call through the command row against the same JSON-RPC exchange
// written by a minimal client (spawn, three lines out, read to the call's answer, kill, reap), both
// calling `echo` of the real everything server (tests/mcp/servers, installed by scripts/setup)
// while it is also kept connected, measured in the same run. Each call starts node, so the figure
// is dominated by the server's start; the ratio shows what the client adds to it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "machine_load.hpp"
#include "smoke_size.hpp"
#include "core/command.hpp"
#include "core/state_registry.hpp"
#include "mcp/commands.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kInit =
    R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"Quor","version":"1.0.0"},"protocolVersion":"2025-06-18"}})"
    "\n";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})"
                                 "\n";
const std::string kCall = R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"message":"hi"},"name":"echo"}})"
                          "\n";

// The minimal client: blocking pipes, no time limit, no checks beyond finding the answer.
bool minimal_once(const std::string& entry) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string node = "node";
  std::string script = entry;
  char* argv[] = {node.data(), script.data(), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) return false;
  FILE* reader = fdopen(out[0], "r");
  std::string sent = kInit;
  bool ok = write(in[1], sent.data(), sent.size()) == static_cast<ssize_t>(sent.size());
  char* line = nullptr;
  size_t cap = 0;
  // Skip to the answer of initialize, then send the rest and skip to the answer of the call.
  auto read_until = [&](const char* marker) {
    while (getline(&line, &cap, reader) > 0)
      if (std::string(line).find(marker) != std::string::npos) return true;
    return false;
  };
  ok = ok && read_until("\"id\":1");
  sent = kInitialized + kCall;
  ok = ok && write(in[1], sent.data(), sent.size()) == static_cast<ssize_t>(sent.size());
  ok = ok && read_until("Echo: hi");
  free(line);
  kill(pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0) {
  }
  close(in[1]);
  fclose(reader);
  return ok;
}

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "[Bench] %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const quor::bench::MachineLoad load;
  using namespace quor;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : quor::bench::sized(100, 3);
  const std::string entry =
      std::string(QUOR_SOURCE_DIR) + "/tests/mcp/servers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  if (!std::filesystem::is_regular_file(entry)) fail("the everything server is not installed: run scripts/setup");

  auto rows = mcp::mcp_commands();
  auto row = [&](const std::string& name) -> const core::CommandRow& {
    for (const auto& r : rows)
      if (r.name == name) return r;
    fail("no row " + name);
  };
  core::StateRegistry states;
  states.add(mcp::new_state());
  auto call = [&](const std::string& name, json args) { return core::run_row(row(name), &args, states, nullptr, nullptr); };

  auto connected = call("mcp_connect", {{"id", "every"}, {"name", "Everything"}, {"command", "node"}, {"args", {entry}}});
  if (!connected) fail("connect failed: " + connected.error());
  const json direct = {{"command", "node"}, {"args", {entry}}, {"toolName", "echo"}, {"arguments", {{"message", "hi"}}}};
  auto client_once = [&] {
    auto answer = call("mcp_call_tool_direct", direct);
    return answer && answer->tree()["text"] == "Echo: hi";
  };

  for (int i = 0; i < 3; ++i) {
    if (!minimal_once(entry)) fail("a minimal exchange failed");
    if (!client_once()) fail("a direct call failed");
  }
  // The sides alternate call by call (which goes first alternating too), so a change in the
  // machine's load reaches both alike.
  std::vector<double> minimal, client;
  for (int i = 0; i < runs; ++i) {
    for (int side = 0; side < 2; ++side) {
      bool minimal_turn = (side == 0) == (i % 2 == 0);
      auto start = Clock::now();
      if (minimal_turn) {
        if (!minimal_once(entry)) fail("a minimal exchange failed");
        minimal.push_back(millis_since(start));
      } else {
        if (!client_once()) fail("a direct call failed");
        client.push_back(millis_since(start));
      }
    }
  }
  call("mcp_disconnect", {{"serverId", "every"}});

  std::printf("[Bench] direct calls of echo on the everything server, %d calls each\n", runs);
  std::printf("[Bench] minimal client:       median %.1f ms, mean %.1f ms per call\n", median(minimal), mean(minimal));
  std::printf("[Bench] mcp_call_tool_direct: median %.1f ms, mean %.1f ms per call\n", median(client), mean(client));
  std::printf("[Bench] ratio: %.3f by median, %.3f by mean\n", median(client) / median(minimal), mean(client) / mean(minimal));
  return 0;
}
