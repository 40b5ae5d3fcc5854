// quor-gateway: answers local WebSocket clients on the first free loopback port of 18790-18793.
#include <exception>
#include <iostream>

#include "core/home.hpp"
#include "gateway/main/server.hpp"

namespace {
// The runtime's threads only read, parse and write frames; every command and model request waits
// on a thread of its own. Two threads, each the one event loop of the connections it was handed,
// keep the runtime multi-threaded; more would only hold idle loops.
constexpr unsigned kRuntimeThreads = 2;
}  // namespace

int main() {
  try {
    // The gateway is a program of its own and links none of the application's start-up: it reads
    // its home here, once.
    return quor::gateway::run_gateway(kRuntimeThreads, quor::core::home_dir());
  } catch (const std::exception& e) {
    std::cerr << "Failed building the Runtime: " << e.what() << std::endl;
    return 1;
  }
}
