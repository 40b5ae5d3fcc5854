#pragma once
// The commands around the external fine-tuning script auto_train.sh: whether a run could start,
// starting one, and what the last run left in ~/.quor/training_logs and ~/.quor/adapters.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/inference.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"
#include "stores/training_log.hpp"

namespace quor::stores {

inline constexpr std::size_t kMinExamples = 30;    // lines of interactions.jsonl for supervised training
inline constexpr std::size_t kMinPreferences = 10;  // lines of preferences.jsonl for preference training

// Lines of a training file; a missing file or one that is not UTF-8 counts 0.
std::size_t count_file_lines(const std::filesystem::path& path);

// The three answers, their keys in ascending byte order as objects the commands assemble are.
struct TrainingModes {
  bool dpo = false;
  bool sft = false;
};
QUOR_RECORD_FORM(TrainingModes, core::field("dpo", &R::dpo), core::field("sft", &R::sft))

struct TrainingCheck {
  bool dpo_ready = false;
  std::size_t example_count = 0;
  std::size_t min_examples = kMinExamples;
  bool mlx_available = false;
  bool ollama_running = false;
  std::size_t preference_count = 0;
  bool ready = false;
  TrainingModes training_modes;
};
QUOR_RECORD_FORM(TrainingCheck, core::field("dpoReady", &R::dpo_ready), core::field("exampleCount", &R::example_count),
                 core::field("minExamples", &R::min_examples), core::field("mlxAvailable", &R::mlx_available),
                 core::field("ollamaRunning", &R::ollama_running), core::field("preferenceCount", &R::preference_count),
                 core::field("ready", &R::ready), core::field("trainingModes", &R::training_modes))

struct TrainingStart {
  std::size_t example_count = 0;
  int pid = 0;
  bool started = true;
};
QUOR_RECORD_FORM(TrainingStart, core::field("exampleCount", &R::example_count), core::field("pid", &R::pid),
                 core::field("started", &R::started))

struct TrainingStatus {
  std::size_t adapter_count = 0;
  std::string last_trained;
  std::string log_tail;
};
QUOR_RECORD_FORM(TrainingStatus, core::field("adapterCount", &R::adapter_count),
                 core::field("lastTrained", &R::last_trained), core::field("logTail", &R::log_tail))

// Probes `which mlx_lm.lora` (as training_start does) and the local server's model list through
// `curl`.
core::Result<TrainingCheck> training_check(const TrainingData& training,
                                          const core::InferenceServer& inference = {});

// The first existing script of ~/Code/quor/agent, ~/Code/brenx/agent, the data folder ~/.quor
// (when there is one) and ./agent, each with auto_train.sh.
std::optional<std::filesystem::path> find_training_script(const std::filesystem::path& home,
                                                          const std::filesystem::path& data_dir);

// Starts `bash <script>` on its own when `mlx_lm.lora` is on PATH and enough examples exist;
// the process is reaped when it ends.
core::Result<TrainingStart> training_start(const TrainingData& training);

// The newest *.log of training_logs and the adapters folder.
core::Result<TrainingStatus> training_status(const TrainingData& training);

}  // namespace quor::stores
