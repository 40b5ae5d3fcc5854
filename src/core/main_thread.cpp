#include "core/main_thread.hpp"

#include <cstdlib>
#include <string>

#include "core/log.hpp"

namespace quor::core {

void MainThread::stop_off_thread(std::string_view what) {
  log_err("[Quor] " + std::string(what) + " must run on the main thread");
  std::abort();
}

}  // namespace quor::core
