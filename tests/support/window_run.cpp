#include "window_run.hpp"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "core/process.hpp"

namespace quor::testkit {

WindowRun run_window_probe(const std::string& probe, const std::string& mode, const std::filesystem::path& bin,
                           const std::filesystem::path& home, const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{"xvfb-run", "-a", "-s", "-screen 0 1600x1200x24"};
  if (core::program_on_path("dbus-run-session")) argv.insert(argv.end(), {"dbus-run-session", "--"});
  argv.insert(argv.end(), {probe, mode});
  core::ProcessSpec spec;
  spec.argv = argv;
  spec.timeout = std::chrono::seconds(90);
  const char* path = std::getenv("PATH");
  spec.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  spec.env["HOME"] = home.string();
  spec.env["XDG_RUNTIME_DIR"] = home.string();
  spec.env["NO_AT_BRIDGE"] = "1";
  spec.env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  // Pages talk to servers on localhost: no proxy may stand in between.
  spec.env["no_proxy"] = spec.env["NO_PROXY"] = "localhost,127.0.0.1,::1";
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) spec.env[name] = "";
  for (const auto& [name, value] : env) spec.env[name] = value;

  WindowRun run;
  auto started = std::chrono::steady_clock::now();
  auto out = core::run_process(spec);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!out) {
    run.error = out.error().message;
    return run;
  }
  run.exit_code = out->exit_code;
  run.output = out->stdout_raw + out->stderr_raw;
  std::istringstream lines(out->stdout_raw);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("RESULT ")) continue;
    auto space = line.find(' ', 7);
    if (space == std::string::npos) continue;
    run.results[line.substr(7, space - 7)] = json::parse(line.substr(space + 1), nullptr, false);
  }
  return run;
}

}  // namespace quor::testkit
