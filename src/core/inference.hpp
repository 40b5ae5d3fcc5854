#pragma once
// Where the local inference servers listen: the main server and the two workers. `main` builds
// one record and hands it to every component that talks to them; tests hand in a fake server's.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/inference_model.hpp"

namespace quor::core {

struct InferenceServer {
  std::string host = "localhost";
  std::uint16_t main_port = 11434;
  std::uint16_t large_worker_port = 11435;
  std::uint16_t small_worker_port = 11436;
  // The model the backend names to them, read from the main server's list once and shared by
  // every copy of this record.
  std::shared_ptr<ModelChoice> models = std::make_shared<ModelChoice>();

  // "http://localhost:11434": the main server, which every request of the backend goes to.
  std::string base_url() const { return url(main_port, ""); }
  // "http://localhost:<port><path>".
  std::string url(std::uint16_t port, std::string_view path) const {
    return "http://" + host + ":" + std::to_string(port) + std::string(path);
  }
};

}  // namespace quor::core
