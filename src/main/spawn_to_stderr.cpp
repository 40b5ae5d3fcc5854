#include "main/spawn_to_stderr.hpp"

namespace quor::app {

tl::expected<int, core::ProcessError> spawn_to_stderr(std::vector<std::string> argv,
                                                     std::map<std::string, std::string> env) {
  core::DetachedLaunch launch;
  launch.argv = std::move(argv);
  launch.env = std::move(env);
  launch.stdout_path = "/dev/stderr";
  launch.stderr_path = "/dev/stderr";
  auto pid = core::spawn_detached(launch);
  if (!pid && pid.error().kind == core::ProcessErrorKind::Io) {
    launch.stdout_path.reset();
    launch.stderr_path.reset();
    pid = core::spawn_detached(launch);
  }
  return pid;
}

}  // namespace quor::app
