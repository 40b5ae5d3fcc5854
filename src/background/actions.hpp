#pragma once
// One action of a background task: runs it and describes the outcome. An action never fails as a
// whole; every problem becomes the output of an ActionResult whose success is false.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "background/records.hpp"
#include "core/inference.hpp"

namespace quor::background {

inline constexpr std::size_t kOutputLimit = 4096;
inline constexpr std::string_view kTruncationMark = "... (truncated)";
inline constexpr std::size_t kLabelLimit = 80;

struct ActionOptions {
  // The local inference server; ask_ai posts to its main server's chat endpoint.
  core::InferenceServer inference;
  std::chrono::milliseconds ask_ai_timeout{120000};
  // A check or a status that never ends would hold up every later task of the runner.
  std::chrono::milliseconds check_url_timeout{60000};
  std::chrono::milliseconds git_status_timeout{120000};
  // Where the fine-tuning script is for a home and its data folder (the place training_start runs
  // it from); the seeded task runs that script. Empty: its command runs as stored.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& home,
                                                     const std::filesystem::path& data_dir)>
      training_script;
  // The action a run runs for one action of a task; the set-up hands the one that runs that
  // script for its seeded task. Empty: every action runs as stored.
  std::function<TaskAction(const BackgroundTask& task, const TaskAction& action)> action_to_run;
};

// The run_command actions of one runner still running, each known by a file in which its shell
// wrote its own pid. The process runner starts every child as the leader of its own group, so that
// pid names the whole group the command started, which the application ends when it quits.
class RunningCommands {
 public:
  struct Registration {
    unsigned long id = 0;
    std::filesystem::path file;  // empty when no pid folder could be made
  };

  RunningCommands() = default;
  ~RunningCommands();  // removes the pid folder (empty once every command was unregistered)
  RunningCommands(const RunningCommands&) = delete;
  RunningCommands& operator=(const RunningCommands&) = delete;

  // A place for one more command's pid; none once end_all has begun.
  std::optional<Registration> add();
  void remove(const Registration& registration);

  // Ends the process groups of the commands still running (SIGTERM, then SIGKILL after the grace)
  // and refuses new ones. The application calls it when it quits.
  void end_all(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  std::mutex mutex_;
  std::filesystem::path dir_;
  std::map<unsigned long, std::filesystem::path> files_;
  unsigned long next_ = 0;
  bool ending_ = false;
};

// Runs one action; run_command actions are registered in `running` while they run. A leading "~/"
// of a read_file or git_status path is `home` (empty: there is none, and the path stays as it is).
ActionResult execute_action(const TaskAction& action, const std::filesystem::path& home, const ActionOptions& options,
                            RunningCommands& running);

// Texts over 4096 bytes keep their first 4096 bytes (never half a character) and the mark.
std::string limit_output(std::string text);

}  // namespace quor::background
