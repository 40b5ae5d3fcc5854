#pragma once
// Helpers shared by the application-shell tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/shell_handles.hpp"
#include "testkit.hpp"

namespace quor::apptest {

// A loopback port nobody listens on.
inline unsigned short free_port() { return testkit::unused_loopback_port(); }

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = quor::testkit::deadline_in(limit);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class RecordingSink : public core::EventSink {
 public:
  void emit(std::string_view event, const json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, json>> events_;
};

class FakeApp : public core::AppHandle {
 public:
  void exit(int code) override { exits.push_back(code); }
  void restart() override { ++restarts; }
  core::EventSink& events() override { return sink; }
  RecordingSink sink;
  std::vector<int> exits;
  int restarts = 0;
};

}  // namespace quor::apptest
