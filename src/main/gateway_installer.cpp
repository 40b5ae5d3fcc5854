#include "main/gateway_installer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "main/spawn_to_stderr.hpp"

namespace quor::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGatewayProgram = "quor-gateway";
// The open files the LaunchAgent asks launchd for, soft and hard alike (the gateway raises its soft
// limit to the hard one at start in any case).
constexpr int kGatewayOpenFiles = 4096;

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

bool has_entry(const fs::path& p) {
  if (p.empty()) return false;
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// The direct start: the gateway outlives us.
void spawn_gateway(const fs::path& binary) {
  auto pid = spawn_to_stderr({binary.string()});
  if (pid)
    core::log_out("[Quor] Gateway spawned directly");
  else
    core::log_err("[Quor] Failed to spawn gateway " + quoted(binary) + ": " + pid.error().message);
}

// Why a load that ran did not load: launchctl's own words, or its exit status.
std::string load_failure(const core::ProcessOutput& out) {
  std::string cause = out.stderr_trimmed();
  if (cause.empty()) cause = out.stdout_trimmed();
  if (!cause.empty()) return cause;
  return "launchctl exited with status " + std::to_string(out.exit_code);
}

// Looks for an answer on the port every settle step until `limit` has passed.
bool answers_within(const GatewaySettings& settings, std::chrono::milliseconds limit) {
  bool answers = gateway_port_answers(settings);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!answers && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(settings.settle_step);
    answers = gateway_port_answers(settings);
  }
  return answers;
}

}  // namespace

std::optional<fs::path> gateway_plist_path(const GatewaySettings& settings) {
  fs::path dir = settings.launch_agents_dir;
  if (dir.empty()) {
    if (settings.home.empty()) return std::nullopt;
    dir = settings.home / "Library/LaunchAgents";
  }
  return dir / (settings.label + ".plist");
}

std::vector<fs::path> gateway_candidates(const GatewaySettings& settings) {
  fs::path exe_dir =
      settings.exe_dir.empty() ? core::running_program().value_or(fs::path()).parent_path() : settings.exe_dir;
  return {exe_dir.empty() ? fs::path() : exe_dir / kGatewayProgram,
          settings.applications_dir / "Quor.app/Contents/MacOS" / kGatewayProgram};
}

std::optional<fs::path> find_gateway_binary(const GatewaySettings& settings) {
  for (const auto& candidate : gateway_candidates(settings))
    if (has_entry(candidate)) return candidate;
  return std::nullopt;
}

std::string gateway_plist(const GatewaySettings& settings, const fs::path& binary) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\">\n";
  out += "<dict>\n";
  out += "    <key>Label</key>\n";
  out += "    <string>" + xml_escape(settings.label) + "</string>\n";
  out += "    <key>ProgramArguments</key>\n";
  out += "    <array>\n";
  out += "        <string>" + xml_escape(binary.string()) + "</string>\n";
  out += "    </array>\n";
  out += "    <key>RunAtLoad</key>\n";
  out += "    <true/>\n";
  out += "    <key>KeepAlive</key>\n";
  out += "    <dict>\n";
  out += "        <key>SuccessfulExit</key>\n";
  out += "        <false/>\n";
  out += "    </dict>\n";
  out += "    <key>StandardOutPath</key>\n";
  out += "    <string>/tmp/quor-gateway.log</string>\n";
  out += "    <key>StandardErrorPath</key>\n";
  out += "    <string>/tmp/quor-gateway.err</string>\n";
  out += "    <key>ThrottleInterval</key>\n";
  out += "    <integer>10</integer>\n";
  // launchd gives an agent a soft limit of 256 open files; each gateway client holds one and each
  // command it runs a few more, so the agent asks for room for some thousands.
  for (const char* key : {"SoftResourceLimits", "HardResourceLimits"}) {
    out += std::string("    <key>") + key + "</key>\n";
    out += "    <dict>\n";
    out += "        <key>NumberOfFiles</key>\n";
    out += "        <integer>" + std::to_string(kGatewayOpenFiles) + "</integer>\n";
    out += "    </dict>\n";
  }
  out += "</dict>\n";
  out += "</plist>";
  return out;
}

bool gateway_port_answers(const GatewaySettings& settings) {
  auto out = core::run_argv({"nc", "-z", "-w1", settings.host, std::to_string(settings.port)}, settings.child_timeout);
  return out && out->success();
}

void ensure_gateway(const GatewaySettings& settings) {
  auto candidates = gateway_candidates(settings);
  auto binary = find_gateway_binary(settings);
  if (!binary) {
    std::string tried;
    for (const auto& c : candidates) tried += (tried.empty() ? "" : ", ") + quoted(c);
    core::log_out("[Quor] Gateway binary not found. Tried: [" + tried + "]");
    return;
  }
  core::log_out("[Quor] Gateway binary found: " + quoted(*binary));

  bool loaded = false;
  auto plist = gateway_plist_path(settings);
  std::error_code ec;
  if (plist) fs::create_directories(plist->parent_path(), ec);
  if (!plist || !core::replace_file(*plist, gateway_plist(settings, *binary))) {
    core::log_err("[Quor] Failed to write gateway plist");
  } else {
    (void)core::run_argv({"launchctl", "unload", plist->string()}, settings.child_timeout);
    auto load = core::run_argv({"launchctl", "load", plist->string()}, settings.child_timeout);
    loaded = load && load->success();
    if (loaded)
      core::log_out("[Quor] Gateway LaunchAgent updated and loaded");
    else
      core::log_out("[Quor] Gateway LaunchAgent written, not loaded: launchctl load failed: " +
                    (load ? load_failure(*load) : load.error().message));
  }

  // launchd starts its copy at load; give it a moment before deciding that nothing is there.
  const bool answers = loaded ? answers_within(settings, settings.settle_time) : gateway_port_answers(settings);
  if (answers) {
    core::log_out("[Quor] Gateway already running");
    return;
  }
  spawn_gateway(*binary);
}

std::vector<int> gateway_listener_pids(const GatewaySettings& settings) {
  // Only sockets in LISTEN state, so a client connected to the port is never picked, and only
  // processes whose command is the gateway's, so another program holding the port is left alone.
  auto out = core::run_argv({"lsof", "-nP", "+c", "0", "-iTCP:" + std::to_string(settings.port), "-sTCP:LISTEN", "-Fpc"},
                         settings.child_timeout);
  std::vector<int> pids;
  if (!out) return pids;
  std::istringstream lines(out->stdout_text());
  std::string line;
  int pid = -1;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line[0] == 'p') {
      pid = -1;
      try {
        pid = std::stoi(line.substr(1));
      } catch (...) {
        pid = -1;
      }
    } else if (line[0] == 'c' && pid > 0 && line.substr(1) == kGatewayProgram && pid != ::getpid()) {
      pids.push_back(pid);
      pid = -1;
    }
  }
  return pids;
}

core::Result<std::string> restart_gateway(const GatewaySettings& settings) {
  for (int pid : gateway_listener_pids(settings)) ::kill(pid, SIGKILL);
  std::this_thread::sleep_for(settings.restart_pause);

  auto plist = gateway_plist_path(settings);
  if (!plist) return core::fail("No home dir");
  auto binary = find_gateway_binary(settings);
  if (!binary) return core::fail("Gateway binary not found. Install Quor from /Applications first.");

  (void)core::run_argv({"launchctl", "unload", plist->string()}, settings.child_timeout);
  QUOR_TRY_PREFIX("Failed to write plist: ", core::replace_file(*plist, gateway_plist(settings, *binary)));

  auto load = core::run_argv({"launchctl", "load", plist->string()}, settings.child_timeout);
  const bool ran = load || load.error().kind == core::ProcessErrorKind::TimedOut;
  if (load && load->success()) {
    core::log_out("[Quor] Gateway restarted using: " + quoted(*binary));
    return "Gateway restarted (binary: " + binary->string() + ")";
  }
  const std::string why = load ? load_failure(*load) : load.error().message;
  if (ran) {
    const std::string domain = "gui/" + std::to_string(::getuid());
    (void)core::run_argv({"launchctl", "bootout", domain, plist->string()}, settings.child_timeout);
    (void)core::run_argv({"launchctl", "bootstrap", domain, plist->string()}, settings.child_timeout);
  }
  // The gateway was stopped above, and launchd may not start it again: a copy the bootstrap
  // started gets its moment, then we start one as start-up does, and only an answer on the port
  // makes this a restart.
  bool answers = ran && answers_within(settings, settings.settle_time);
  if (!answers) {
    spawn_gateway(*binary);
    answers = answers_within(settings, settings.start_wait);
  }
  if (!answers)
    return core::fail("launchctl load failed: " + why + "; the gateway started directly does not answer on port " +
                      std::to_string(settings.port));
  core::log_out("[Quor] Gateway restarted without launchd (launchctl load failed: " + why + "), using: " +
                quoted(*binary));
  return "Gateway restarted (binary: " + binary->string() + ")";
}

core::Result<std::string> read_gateway_token(const fs::path& data_dir) {
  if (data_dir.empty()) return core::fail("No home directory");
  const fs::path path = data_dir / "gateway.token";
  const std::string data = QUOR_TRY(core::read_whole_file(path, core::kSmallFileLimit));
  return core::trim(core::utf8_lossy(data));
}

}  // namespace quor::app
