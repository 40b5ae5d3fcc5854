#pragma once
// Training data for the external fine-tuning script: ~/.quor/training_data/interactions.jsonl (one
// supervised example per answered exchange) and preferences.jsonl (one preference pair per
// corrected answer). Both are JSON Lines, compact objects with their keys in ascending byte order.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "stores/memory_store.hpp"

namespace quor::stores {

// The prompt text used when the last example gives none; a pair is never written with it.
inline constexpr const char* kNoPromptRecovered = "[no prompt recovered]";

// The training files' folders it is handed: the home (where the fine-tuning script is looked
// for) and its data folder ~/.quor with its training_data, training_logs and adapters.
class TrainingData {
 public:
  // `home` empty: there is no home directory (nor a data folder), and every call answers "No home dir".
  TrainingData(std::filesystem::path home, std::filesystem::path data_dir)
      : home_(std::move(home)), data_dir_(std::move(data_dir)) {}
  bool has_home() const { return !home_.empty(); }
  const std::filesystem::path& home() const { return home_; }
  // ~/.quor
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // ~/.quor/training_data
  std::filesystem::path training_dir() const { return data_dir() / "training_data"; }

 private:
  std::filesystem::path home_;
  std::filesystem::path data_dir_;
};

// One JSON Lines line: the compact text of `value` and a line feed, non-ASCII as UTF-8.
std::string jsonl_line(const ordered_json& value);

// Appends {"messages":[{"content":user,"role":"user"},{"content":answer,"role":"assistant"}],
// "source":..,"timestamp":..} to interactions.jsonl. The folder is not created here: start-up makes
// it. Answers "logged".
core::Result<std::string> training_log_interaction(const TrainingData& training, const std::string& user_message,
                                                   const std::string& assistant_response,
                                                   const std::string& model_source,
                                                   const core::Clock& clock = core::system_clock());

// The first user message of the last non-blank line of interactions.jsonl, or kNoPromptRecovered.
std::string last_logged_prompt(const TrainingData& training);

// Appends {"chosen","prompt","rejected","timestamp"} to preferences.jsonl under an exclusive file
// lock, pairing the correction with the last logged prompt; without a prompt it logs the skip and
// writes nothing.
core::Status log_dpo_preference(const TrainingData& training, const std::string& original,
                                const std::string& corrected, const core::Clock& clock = core::system_clock());

// Stores the correction in memory.db's corrections table, then appends the preference pair; a
// failure of the pair is only printed. Answers "logged".
core::Result<std::string> memory_log_correction(MemoryStore& store, const TrainingData& training,
                                                const std::string& original, const std::string& corrected,
                                                const core::Clock& clock = core::system_clock());

// Lines of a text as the training files count them: split at line feeds, a final line feed starts
// no further line, blank lines count, an empty text has none.
std::size_t count_lines(const std::string& text);

}  // namespace quor::stores
