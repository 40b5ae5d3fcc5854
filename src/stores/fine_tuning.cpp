#include "stores/fine_tuning.hpp"

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <system_error>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "stores/store_db.hpp"
#include "stores/timestamps.hpp"
#include "stores/training_log.hpp"

namespace quor::stores {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLogTailLines = 20;

// A probe never fails its command: a program that cannot be started answers "not available".
std::optional<core::ProcessOutput> probe(std::vector<std::string> argv) {
  auto out = core::run_argv(std::move(argv));
  if (!out) return std::nullopt;
  return std::move(*out);
}

bool inference_server_running(const core::InferenceServer& inference) {
  // curl prints 000 when nothing answers; its exit status says nothing more.
  auto out = probe({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", inference.base_url() + "/api/tags"});
  return out && out->stdout_trimmed() == "200";
}

// The one readiness probe, for the check and the start alike: training runs `mlx_lm.lora`, so an
// importable package without its command on PATH cannot train.
bool lora_command_present() {
  auto out = probe({"which", "mlx_lm.lora"});
  return out && out->success();
}

std::optional<core::SystemTime> modification_time(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  using namespace std::chrono;
  return core::SystemTime(duration_cast<core::SystemTime::duration>(seconds(st.st_mtim.tv_sec) +
                                                                    nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

std::size_t count_file_lines(const fs::path& path) {
  // Streamed: the file grows by a line per exchange, and a count needs none of it kept.
  std::size_t feeds = 0;
  char last = '\n';
  auto read = core::read_text_in_pieces(path, [&](std::string_view piece) {
    for (char c : piece)
      if (c == '\n') ++feeds;
    last = piece.back();
  });
  if (!read) return 0;
  return feeds + (last != '\n' ? 1 : 0);
}

core::Result<TrainingCheck> training_check(const TrainingData& training, const core::InferenceServer& inference) {
  if (!training.has_home()) return core::fail("No home dir");
  const fs::path data = training.training_dir();

  const bool mlx = lora_command_present();
  const bool server = inference_server_running(inference);
  const std::size_t examples = count_file_lines(data / "interactions.jsonl");
  const std::size_t preferences = count_file_lines(data / "preferences.jsonl");

  TrainingCheck check;
  check.dpo_ready = preferences >= kMinPreferences;
  check.example_count = examples;
  check.mlx_available = mlx;
  check.ollama_running = server;
  check.preference_count = preferences;
  check.ready = mlx && server && examples >= kMinExamples;
  check.training_modes = {preferences >= kMinPreferences, examples >= kMinExamples};
  return check;
}

std::optional<fs::path> find_training_script(const fs::path& home, const fs::path& data_dir) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) cwd.clear();  // a relative path then
  const fs::path candidates[] = {
      home / "Code" / "quor" / "agent" / "auto_train.sh",
      home / "Code" / "brenx" / "agent" / "auto_train.sh",
      data_dir.empty() ? fs::path() : data_dir / "auto_train.sh",
      cwd / "agent" / "auto_train.sh",
  };
  for (const auto& path : candidates) {
    if (!path.empty() && fs::exists(path, ec)) return path;
  }
  return std::nullopt;
}

core::Result<TrainingStart> training_start(const TrainingData& training) {
  if (!training.has_home()) return core::fail("No home dir");

  if (!lora_command_present()) return core::fail("MLX not installed. Run: pip3 install mlx-lm");

  const std::size_t examples = count_file_lines(training.training_dir() / "interactions.jsonl");
  if (examples < kMinExamples)
    return core::fail("Need at least " + std::to_string(kMinExamples) + " training examples, have " +
                      std::to_string(examples) + ". Keep chatting with Quor to generate more data.");

  auto script = find_training_script(training.home(), training.data_dir());
  if (!script) return core::fail("auto_train.sh not found. Copy it to ~/.quor/auto_train.sh");

  (void)make_private_dirs(training.data_dir() / "training_logs");

  // Its own process group, reaped in the background when it ends: the run is not tracked, and a
  // finished script must not stay behind as a zombie.
  core::DetachedLaunch launch;
  launch.argv = {"bash", script->string()};
  const int pid = QUOR_TRY_PREFIX("Failed to start training: ", core::spawn_detached(launch));

  core::log_out("[Quor] Training started (pid " + std::to_string(pid) + "), " + std::to_string(examples) +
                " examples");
  return TrainingStart{examples, pid, true};
}

core::Result<TrainingStatus> training_status(const TrainingData& training) {
  if (!training.has_home()) return core::fail("No home dir");
  const fs::path dir = training.data_dir();

  std::optional<fs::path> newest;
  std::optional<core::SystemTime> newest_time;
  std::error_code ec;
  for (fs::directory_iterator it(dir / "training_logs", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    const std::string name = core::utf8_lossy(path.filename().native());
    if (!core::ends_with(name, ".log")) continue;
    auto time = modification_time(path);
    // An unreadable time is older than every other; on equal times the later entry wins.
    const bool wins = !newest || (time && (!newest_time || *time >= *newest_time)) || (!time && !newest_time);
    if (wins) {
      newest = path;
      newest_time = time;
    }
  }

  std::string last_trained = "never";
  std::string log_tail = "No training logs found.";
  if (newest) {
    last_trained = newest_time ? rfc3339_text(*newest_time) : "unknown";
    // A training log can outgrow any cap: only its last lines are kept while it streams past.
    std::deque<std::string> lines;
    auto read = core::read_text_lines(*newest, [&](std::string_view line) {
      lines.emplace_back(line);
      if (lines.size() > kLogTailLines) lines.pop_front();
    });
    log_tail.clear();
    if (read) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) log_tail += '\n';
        log_tail += lines[i];
      }
    }
  }

  std::size_t adapters = 0;
  ec.clear();
  for (fs::directory_iterator it(dir / "adapters", ec), end; !ec && it != end; it.increment(ec)) ++adapters;

  return TrainingStatus{adapters, std::move(last_trained), std::move(log_tail)};
}

}  // namespace quor::stores
