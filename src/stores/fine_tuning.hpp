#pragma once
// The commands around the external fine-tuning script auto_train.sh: whether a run could start,
// starting one, and what the last run left in ~/.quor/training_logs and ~/.quor/adapters.
#include <cstddef>
#include <filesystem>
#include <optional>

#include "core/expected.hpp"
#include "core/inference.hpp"
#include "core/json.hpp"
#include "stores/training_log.hpp"

namespace quor::stores {

inline constexpr std::size_t kMinExamples = 30;    // lines of interactions.jsonl for supervised training
inline constexpr std::size_t kMinPreferences = 10;  // lines of preferences.jsonl for preference training

// Lines of a training file; a missing file or one that is not UTF-8 counts 0.
std::size_t count_file_lines(const std::filesystem::path& path);

// {dpoReady, exampleCount, minExamples, mlxAvailable, ollamaRunning, preferenceCount, ready,
//  trainingModes: {dpo, sft}}. Probes `which mlx_lm.lora` (as training_start does) and the local
// server's model list through `curl`.
core::Result<ordered_json> training_check(const TrainingData& training,
                                          const core::InferenceServer& inference = {});

// The first existing script of ~/Code/quor/agent, ~/Code/brenx/agent, the data folder ~/.quor
// (when there is one) and ./agent, each with auto_train.sh.
std::optional<std::filesystem::path> find_training_script(const std::filesystem::path& home,
                                                          const std::filesystem::path& data_dir);

// Starts `bash <script>` on its own when `mlx_lm.lora` is on PATH and enough examples exist;
// the process is reaped when it ends. {exampleCount, pid, started: true}.
core::Result<ordered_json> training_start(const TrainingData& training);

// {adapterCount, lastTrained, logTail} from the newest *.log of training_logs and the adapters folder.
core::Result<ordered_json> training_status(const TrainingData& training);

}  // namespace quor::stores
