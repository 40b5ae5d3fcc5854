#include "main/ollama_supervisor.hpp"

#include "main/semver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/data_db.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "main/spawn_to_stderr.hpp"

namespace quor::app {

namespace fs = std::filesystem;

namespace {

// The flag files hold one short line; a FIFO or an endless file in their place is not waited on.
std::optional<std::string> read_flag_file(const fs::path& path) {
  auto data = core::read_whole_file(path, core::kSmallFileLimit);
  if (!data) return std::nullopt;
  return core::utf8_lossy(*data);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Unsigned decimal with an optional leading "+", the whole text.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string probe_url(const InferenceSettings& s, std::uint16_t port, const char* path) {
  return s.server.url(port, path);
}

void after_main_server_answers(const InferenceSettings& settings) {
  check_ollama_version_compat(settings);
  spawn_worker_ollama(settings, settings.server.large_worker_port, settings.large_worker_min_gib);
  spawn_worker_ollama(settings, settings.server.small_worker_port, 0);
}

// The server reads the variable with white space, then quote characters, trimmed from the two ends
// of the whole value, before it splits it at commas: 'chrome-extension://a' is the entry
// chrome-extension://a, and a quote inside the value stays where it is.
std::string_view origins_as_the_server_reads(std::string_view value) {
  value = core::trim_view(value);
  const auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!value.empty() && quote(value.front())) value.remove_prefix(1);
  while (!value.empty() && quote(value.back())) value.remove_suffix(1);
  return value;
}

}  // namespace

std::string merged_origins(std::string_view kept, std::string_view ours) {
  std::vector<std::string> entries;
  auto add_each = [&entries](std::string_view list) {
    for (;;) {
      const auto comma = list.find(',');
      std::string entry = core::trim(list.substr(0, comma));
      if (!entry.empty() && std::find(entries.begin(), entries.end(), entry) == entries.end())
        entries.push_back(std::move(entry));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  };
  add_each(origins_as_the_server_reads(kept));
  add_each(origins_as_the_server_reads(ours));
  std::string out;
  for (const auto& entry : entries) out += (out.empty() ? "" : ",") + entry;
  return out;
}

std::vector<InferenceVariable> inference_variables(const InferenceSettings& settings) {
  // What the environment holds already is the user's (or what a run before set through launchctl,
  // which the merge leaves as it was): the server reads one list for both.
  const char* inherited = std::getenv("OLLAMA_ORIGINS");
  const std::string origins = merged_origins(inherited ? inherited : "", settings.origins);
  return {
      {"OLLAMA_ORIGINS", origins, "[Quor] OLLAMA_ORIGINS set for web view access: " + origins},
      {"OLLAMA_MLX", "1", "[Quor] MLX backend enabled (Apple Silicon)"},
      {"OLLAMA_FLASH_ATTENTION", "1", "[Quor] Flash attention enabled"},
      {"OLLAMA_KV_CACHE_TYPE", "q8_0", "[Quor] KV cache quantization enabled (q8_0)"},
      {"OLLAMA_NEW_ENGINE", "1", "[Quor] New engine enabled"},
  };
}

void setup_inference_environment(const InferenceSettings& settings) {
  for (const auto& var : inference_variables(settings)) {
    ::setenv(var.name.c_str(), var.value.c_str(), 1);
    (void)core::run_argv({"launchctl", "setenv", var.name, var.value}, settings.child_timeout);
    core::log_out(var.line);
  }
}

bool server_answers(const InferenceSettings& settings, std::uint16_t port) {
  auto out = core::run_argv({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", probe_url(settings, port, "/api/tags")},
                         settings.child_timeout);
  return out && out->stdout_trimmed() == "200";
}

void ensure_ollama(const InferenceSettings& settings, ThreadStarter start_thread) {
  if (server_answers(settings, settings.server.main_port)) {
    core::log_out("[Quor] Ollama already running");
    after_main_server_answers(settings);
    return;
  }
  core::log_out("[Quor] Starting Ollama...");
  auto brew = spawn_to_stderr({"brew", "services", "start", "ollama"});
  if (!brew) core::log_err("[Quor] Failed to start Ollama through Homebrew: " + brew.error().message);
  auto work = [settings] { wait_for_inference_server(settings); };
  if (start_thread) {
    start_thread(work);
    return;
  }
  try {
    std::thread(work).detach();
  } catch (const std::system_error& e) {
    core::log_err(std::string("[Quor] Could not start the Ollama readiness thread: ") + e.what());
  }
}

void wait_for_inference_server(const InferenceSettings& settings) {
  for (int i = 1; i <= settings.readiness_polls; ++i) {
    std::this_thread::sleep_for(settings.readiness_interval);
    if (server_answers(settings, settings.server.main_port)) {
      core::log_out("[Quor] Ollama ready after " + std::to_string(i) + "s");
      after_main_server_answers(settings);
      return;
    }
  }
  core::log_err("[Quor] Ollama did not become ready in " + std::to_string(settings.readiness_polls) +
                "s — will retry on first request");
}

std::uint64_t memory_gib(const InferenceSettings& settings) {
  constexpr std::uint64_t kFallback = 8;
  auto out = core::run_argv({"sysctl", "-n", "hw.memsize"}, settings.child_timeout);
  if (!out) return kFallback;
  if (core::utf8_lossy(out->stdout_raw) != out->stdout_raw) return kFallback;
  auto bytes = parse_unsigned(core::trim(out->stdout_raw));
  if (!bytes) return kFallback;
  return *bytes >> 30;
}

void spawn_worker_ollama(const InferenceSettings& settings, std::uint16_t port, std::uint64_t min_gib) {
  const std::string p = std::to_string(port);
  if (min_gib != 0 && memory_gib(settings) < min_gib) {
    core::log_out("[Quor] Skipping worker Ollama on port " + p + " (RAM < " + std::to_string(min_gib) + "GB)");
    return;
  }
  if (server_answers(settings, port)) {
    core::log_out("[Quor] Worker Ollama already running on port " + p);
    return;
  }
  std::map<std::string, std::string> env{{"OLLAMA_HOST", "127.0.0.1:" + p}};
  for (const auto& var : inference_variables(settings)) {
    if (var.name != "OLLAMA_NEW_ENGINE") env[var.name] = var.value;
  }
  auto pid = spawn_to_stderr({"ollama", "serve"}, env);
  if (pid)
    core::log_out("[Quor] Worker Ollama spawned on port " + p);
  else
    core::log_err("[Quor] Failed to spawn worker Ollama on port " + p + ": " + pid.error().message);
}

bool version_affected(std::string_view version) {
  // The releases after 0.20.3 and before 0.21.0, their pre-releases included (0.20.4-rc1 is a
  // 0.20.4); the page's set-up check reads the range the same way.
  auto v = parse_semver(version);
  if (!v) return false;
  static const SemVer last_good{0, 20, 3, {}};
  static const SemVer next_minor{0, 21, 0, {"0"}};  // the first version of 0.21.0 there can be
  return compare_semver(*v, last_good) > 0 && compare_semver(*v, next_minor) < 0;
}

bool chip_is_new(std::string_view chip) {
  return chip.find("M5") != std::string_view::npos || chip.find("M6") != std::string_view::npos ||
         chip.find("M7") != std::string_view::npos;
}

// The flags live in ~/.quor, where every file is the user's alone.
constexpr mode_t kFlagMode = 0600;

std::optional<fs::path> ollama_warning_file(const fs::path& data_dir) {
  if (data_dir.empty()) return std::nullopt;
  return data_dir / "ollama_version_warning.txt";
}

std::optional<fs::path> ollama_watch_file(const fs::path& data_dir) {
  if (data_dir.empty()) return std::nullopt;
  return data_dir / "ollama_version_watch.txt";
}

void check_ollama_version_compat(const InferenceSettings& settings) {
  auto warning = ollama_warning_file(settings.data_dir);
  auto watch = ollama_watch_file(settings.data_dir);
  auto out = core::run_argv({"curl", "-s", "--max-time", "2", probe_url(settings, settings.server.main_port, "/api/version")},
                         settings.child_timeout);
  if (!out) return;
  json value = json::parse(out->stdout_text(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return;
  auto it = value.find("version");
  if (it == value.end() || !it->is_string()) return;
  const std::string version = it->get<std::string>();
  core::log_out("[Quor] Ollama version: " + version);

  std::string chip;
  if (auto cpu = core::run_argv({"sysctl", "-n", "machdep.cpu.brand_string"}, settings.child_timeout))
    chip = cpu->stdout_trimmed();

  if (!warning || !watch) return;  // no home: nowhere to keep the flags
  if (version_affected(version) && chip_is_new(chip)) {
    core::log_err("[Quor] WARNING: Ollama " + version + " + " + chip +
                  " = Metal crash. Auto-routing to cloud fallback. Fix: downgrade to 0.20.3 for local inference.");
    (void)core::make_private_dirs(warning->parent_path());
    if (auto saved = core::replace_file(*warning, version + "|" + chip + "|preemptive", kFlagMode); !saved)
      core::log_err("[Quor] Failed to save " + warning->filename().string() + ": " + saved.error());
  } else if (version_affected(version)) {
    (void)core::make_private_dirs(watch->parent_path());
    if (auto saved = core::replace_file(*watch, version + "|" + chip, kFlagMode); !saved)
      core::log_err("[Quor] Failed to save " + watch->filename().string() + ": " + saved.error());
    remove_quietly(*warning);
  } else {
    remove_quietly(*warning);
    remove_quietly(*watch);
  }
}

std::optional<std::string> check_ollama_warning(const fs::path& data_dir) {
  auto warning = ollama_warning_file(data_dir);
  if (!warning) return std::nullopt;
  auto text = read_flag_file(*warning);
  if (!text) return std::nullopt;
  return core::trim(*text);
}

core::Result<std::string> flag_ollama_crash(const std::string& error_hint, const fs::path& data_dir) {
  auto warning = ollama_warning_file(data_dir);
  auto watch = ollama_watch_file(data_dir);
  if (!warning || !watch) return core::fail("No home dir");
  std::string watch_text = read_flag_file(*watch).value_or("");
  std::string flag = watch_text.empty() ? "unknown|unknown|crash:" + error_hint
                                        : core::trim(watch_text) + "|crash:" + error_hint;
  (void)core::make_private_dirs(warning->parent_path());
  QUOR_TRY(core::replace_file(*warning, flag, kFlagMode));
  core::log_err("[Quor] Ollama crash flagged: " + flag);
  return flag;
}

const std::string& downgrade_script() {
  // Every step that can fail ends the script with a non-zero status. The new application is
  // staged beside the old one and swapped in; the old one comes back if the swap fails.
  static const std::string script = R"SH(set -u
base="$1"; apps="$2"; quor="$3"; port="$4"; max="$5"
tmp="$(mktemp -d)" || { echo "Cannot create a temporary directory" >&2; exit 1; }
trap 'rm -rf "$tmp"' EXIT
echo "Downloading Ollama 0.20.3..."
curl -f -sS -L --connect-timeout 20 --max-time "$max" -o "$tmp/Ollama.zip" \
  "$base/ollama/ollama/releases/download/v0.20.3/Ollama-darwin.zip" || exit 1
echo "Extracting..."
unzip -o -q "$tmp/Ollama.zip" -d "$tmp" || exit 1
[ -d "$tmp/Ollama.app" ] || { echo "The archive holds no Ollama.app" >&2; exit 1; }
spctl --assess --type execute "$tmp/Ollama.app" || { echo "Ollama.app failed the Gatekeeper assessment" >&2; exit 1; }
echo "Stopping Ollama..."
pkill -x Ollama || true
sleep 1
echo "Installing..."
new="$apps/.Ollama.app.new.$$"; old="$apps/.Ollama.app.old.$$"
rm -rf "$new" "$old"
cp -R "$tmp/Ollama.app" "$new" || { rm -rf "$new"; echo "Could not copy Ollama.app into $apps" >&2; exit 1; }
if [ -e "$apps/Ollama.app" ]; then
  mv "$apps/Ollama.app" "$old" || { rm -rf "$new"; echo "Could not move the installed Ollama.app aside" >&2; exit 1; }
fi
if ! mv "$new" "$apps/Ollama.app"; then
  if [ -e "$old" ]; then mv "$old" "$apps/Ollama.app"; fi
  rm -rf "$new"
  echo "Could not install Ollama.app; the previous one was restored" >&2
  exit 1
fi
rm -rf "$old"
echo "Starting Ollama 0.20.3..."
open -a Ollama || exit 1
i=0
while [ "$i" -lt 15 ]; do
  if curl -s --max-time 2 -o /dev/null -w '%{http_code}' "http://localhost:$port/api/tags" | grep -q 200; then
    echo "Ollama 0.20.3 is running!"
    break
  fi
  sleep 1
  i=$((i + 1))
done
if [ -n "$quor" ]; then rm -f "$quor/ollama_version_warning.txt" "$quor/ollama_version_watch.txt"; fi
rm -rf "$tmp"
echo "Done"
)SH";
  return script;
}

core::Result<std::string> downgrade_ollama(const InferenceSettings& settings) {
  core::ProcessOptions options;
  options.argv = {"bash",
               "-c",
               downgrade_script(),
               "bash",
               settings.release_base,
               settings.applications_dir.string(),
               settings.data_dir.string(),
               std::to_string(settings.server.main_port),
               std::to_string(settings.download_timeout.count())};
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(settings.downgrade_timeout);
  const core::ProcessOutput out = QUOR_TRY_PREFIX("Failed to run downgrade script: ", core::run_process(options));
  if (out.success()) return out.stdout_text();
  std::string err = out.stderr_text();
  if (err.empty()) err = out.exit_text();
  return core::fail("Downgrade failed:\n" + out.stdout_text() + "\n" + err);
}

}  // namespace quor::app
