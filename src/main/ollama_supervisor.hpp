#pragma once
// Supervisor of the local inference servers: the main server (a Homebrew service, on 11434 unless
// the settings move it) and the two worker servers the application starts itself. It exports the
// servers' tuning variables, starts what is missing, and compares the main server's version with the chip,
// leaving two flag files in ~/.quor that the page reads.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/inference.hpp"

namespace quor::app {

// The page is served under the window shell's app://localhost, which a stock server accepts by
// its default list (app://*). What we add must match that origin and be an entry the server
// starts with: one without "*" must be an http or https origin, or `ollama serve` refuses to
// start, so the page's own origin is written with the one wildcard the server allows.
inline constexpr const char* kPageOrigins = "app://localhost*";

// Where and how often the supervisor looks. Defaults are the production values; tests move the
// ports, the intervals and the places.
struct InferenceSettings {
  // The data folder ~/.quor, where the flag files are (empty: there is no home).
  std::filesystem::path data_dir;
  std::string origins = kPageOrigins;
  core::InferenceServer server;  // the servers' host and ports
  std::uint64_t large_worker_min_gib = 16;
  int readiness_polls = 15;
  std::chrono::milliseconds readiness_interval{1000};
  // Upper bound on every short child (probe, setenv, sysctl): a stalled program must not hold
  // start-up or the window.
  std::chrono::milliseconds child_timeout{10000};
  // Downgrade: the code-hosting service that serves the server's releases, the folder the
  // server application is installed in, and bounds on the download and the whole script.
  std::string release_base = "https://github.com";
  std::filesystem::path applications_dir = "/Applications";
  std::chrono::seconds download_timeout{900};
  std::chrono::seconds downgrade_timeout{1800};
};

struct InferenceVariable {
  std::string name;
  std::string value;
  std::string line;  // printed after the variable was set
};

// The inference server's origin list (comma-separated, blanks around an entry ignored) holding the
// entries of `kept` and then those of `ours`, each once and trimmed, in that order. Each list is
// read as the server reads the variable: blanks, then quotes, trimmed from its two ends first.
std::string merged_origins(std::string_view kept, std::string_view ours);

// The five variables in the order they are set. OLLAMA_ORIGINS keeps the entries this process's
// environment holds (the user's own) and adds ours once.
std::vector<InferenceVariable> inference_variables(const InferenceSettings& settings);

// Sets each variable in this process's environment and through `launchctl setenv`, printing its
// line. Runs before any server is started (ensure_ollama), so that the servers this process or
// launchd starts inherit them.
void setup_inference_environment(const InferenceSettings& settings = {});

// Whether a server answers 200 on http://{host}:{port}/api/tags (probed with curl).
bool server_answers(const InferenceSettings& settings, std::uint16_t port);

// Runs `work` on a thread nobody waits for. Tests pass their own to join it.
using ThreadStarter = std::function<void(std::function<void()> work)>;

// Probes the main server; when it answers, checks the version and starts the workers; otherwise
// starts it through Homebrew and leaves a readiness thread behind. Needs the variables set first
// (setup_inference_environment): the servers it starts read them.
void ensure_ollama(const InferenceSettings& settings = {}, ThreadStarter start_thread = {});

// The readiness thread's body: polls the main server, then does what ensure_ollama does for a
// running server.
void wait_for_inference_server(const InferenceSettings& settings);

// Starts `ollama serve` on 127.0.0.1:{port} unless memory is below `min_gib` (0: no test) or the
// port already answers.
void spawn_worker_ollama(const InferenceSettings& settings, std::uint16_t port, std::uint64_t min_gib);

// Physical memory in whole GiB from `sysctl -n hw.memsize`; 8 when it cannot be read.
std::uint64_t memory_gib(const InferenceSettings& settings);

// Version rule, by semantic-version order: after 0.20.3 and before 0.21.0 (pre-releases such as
// 0.20.5-rc1 included); a text that is no semantic version is not affected.
bool version_affected(std::string_view version);
// The chips the affected versions crash on.
bool chip_is_new(std::string_view chip);

// Reads the main server's version and the chip and settles the two flag files.
void check_ollama_version_compat(const InferenceSettings& settings = {});

// Paths of the flag files in the data folder, or nothing without one (there is no home).
std::optional<std::filesystem::path> ollama_warning_file(const std::filesystem::path& data_dir);
std::optional<std::filesystem::path> ollama_watch_file(const std::filesystem::path& data_dir);

// Command bodies.
std::optional<std::string> check_ollama_warning(const std::filesystem::path& data_dir);
core::Result<std::string> flag_ollama_crash(const std::string& error_hint, const std::filesystem::path& data_dir);
core::Result<std::string> downgrade_ollama(const InferenceSettings& settings = {});

// The fixed downgrade script; it takes its places as positional arguments ($1 release base,
// $2 applications folder, $3 ~/.quor, $4 main server port, $5 download time bound in seconds).
const std::string& downgrade_script();

}  // namespace quor::app
