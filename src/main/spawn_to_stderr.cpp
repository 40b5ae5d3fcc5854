#include "main/spawn_to_stderr.hpp"

namespace quor::app {

tl::expected<int, core::ProcessError> spawn_to_stderr(std::vector<std::string> argv,
                                                     std::map<std::string, std::string> env) {
  core::DetachedSpec spec;
  spec.argv = std::move(argv);
  spec.env = std::move(env);
  spec.stdout_path = "/dev/stderr";
  spec.stderr_path = "/dev/stderr";
  auto pid = core::spawn_detached(spec);
  if (!pid && pid.error().kind == core::ProcessErrorKind::Io) {
    spec.stdout_path.reset();
    spec.stderr_path.reset();
    pid = core::spawn_detached(spec);
  }
  return pid;
}

}  // namespace quor::app
