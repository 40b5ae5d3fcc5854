// quor-gateway: answers local WebSocket clients on the first free loopback port of 18790-18793.
#include <exception>
#include <iostream>
#include <thread>

#include "gateway/main/server.hpp"

int main() {
  try {
    unsigned threads = std::thread::hardware_concurrency();
    return quor::gateway::run_gateway(threads == 0 ? 2 : threads);
  } catch (const std::exception& e) {
    std::cerr << "Failed building the Runtime: " << e.what() << std::endl;
    return 1;
  }
}
