#include "stores/training_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/files.hpp"
#include "core/json_read.hpp"
#include "core/log.hpp"
#include "core/record_form.hpp"
#include "core/text.hpp"
#include "stores/memory_store.hpp"
#include "stores/store_db.hpp"
#include "stores/timestamps.hpp"

namespace quor::stores {

namespace fs = std::filesystem;

// The lines of the two training files, keys in ascending order.
struct ChatTurn {
  std::string content;
  std::string role;
};
QUOR_RECORD_FORM(ChatTurn, core::field("content", &R::content), core::field("role", &R::role))
struct InteractionLine {
  std::vector<ChatTurn> messages;
  std::string source;
  std::string timestamp;
};
QUOR_RECORD_FORM(InteractionLine, core::field("messages", &R::messages), core::field("source", &R::source),
                 core::field("timestamp", &R::timestamp))
struct PreferenceLine {
  std::string chosen;
  std::string prompt;
  std::string rejected;
  std::string timestamp;
};
QUOR_RECORD_FORM(PreferenceLine, core::field("chosen", &R::chosen), core::field("prompt", &R::prompt),
                 core::field("rejected", &R::rejected), core::field("timestamp", &R::timestamp))

namespace {


// Closes the descriptor on every path out, which also drops a lock still held on it.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A FIFO or device in place of a log is refused without waiting on it; the error text is the one
// the system's open would give.
// The logs hold what the user said: owner only.
core::Result<int> open_log(const fs::path& path) { return core::open_for_append(path, 0600); }

std::string preview(const std::string& text) { return core::utf8_take_chars(text, 30) + "..."; }

}  // namespace

std::string jsonl_line(const ordered_json& value) {
  // Strings reaching here came in as JSON text, so they are valid UTF-8; replacing instead of
  // throwing keeps a stray byte from losing the whole line.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace) + "\n";
}

std::size_t count_lines(const std::string& text) {
  if (text.empty()) return 0;
  std::size_t n = 0;
  for (char c : text)
    if (c == '\n') ++n;
  if (text.back() != '\n') ++n;
  return n;
}

core::Result<std::string> training_log_interaction(const TrainingData& training, const std::string& user_message,
                                                   const std::string& assistant_response,
                                                   const std::string& model_source, const core::Clock& clock) {
  if (!training.has_home()) return core::fail("No home dir");
  const fs::path dir = training.training_dir();

  const InteractionLine line{{{user_message, "user"}, {assistant_response, "assistant"}}, model_source,
                             rfc3339_text(clock.now())};
  const std::string text = jsonl_line(core::write_record(line));

  FileHandle file(QUOR_TRY_PREFIX("Cannot open log: ", open_log(dir / "interactions.jsonl")));
  // One write in append mode: lines of concurrent callers never mix within a line.
  QUOR_TRY_PREFIX("Write error: ", core::append_record(file.get(), text));
  return std::string("logged");
}

std::string last_logged_prompt(const TrainingData& training) {
  if (!training.has_home()) return kNoPromptRecovered;
  // Only the last non-blank line is used: the file streams past, so its size needs no cap. A last
  // line without its line feed is an append cut off (or still under way), not an example.
  std::string last;
  auto read = core::read_text_lines(
      training.training_dir() / "interactions.jsonl",
      [&](std::string_view line) {
        if (!core::trim_view(line).empty()) last.assign(line);
      },
      core::UnfinishedLine::Skipped);
  if (!read || last.empty()) return kNoPromptRecovered;

  // Earlier lines are never tried, even when this one is not JSON.
  if (!core::json_depth_within(last)) return kNoPromptRecovered;
  ordered_json parsed = ordered_json::parse(last, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return kNoPromptRecovered;
  auto messages = parsed.find("messages");
  if (messages == parsed.end() || !messages->is_array()) return kNoPromptRecovered;
  for (const auto& message : *messages) {
    if (!message.is_object()) continue;
    auto role = message.find("role");
    if (role == message.end() || !role->is_string() || role->get<std::string>() != "user") continue;
    auto content = message.find("content");
    if (content != message.end() && content->is_string()) return content->get<std::string>();
    return kNoPromptRecovered;
  }
  return kNoPromptRecovered;
}

core::Status log_dpo_preference(const TrainingData& training, const std::string& original,
                                const std::string& corrected, const core::Clock& clock) {
  if (!training.has_home()) return core::fail("No home dir");
  const fs::path dir = training.training_dir();
  // Start-up makes the folder; should it be gone, the open below reports it.
  (void)make_private_dirs(dir);

  const std::string prompt = last_logged_prompt(training);
  if (prompt == kNoPromptRecovered) {
    core::log_out("[Quor] DPO: skipping \u2014 no prompt to pair with correction");
    return {};
  }

  const PreferenceLine line{corrected, prompt, original, rfc3339_text(clock.now())};
  const std::string text = jsonl_line(core::write_record(line));

  FileHandle file(QUOR_TRY_PREFIX("Cannot open DPO log: ", open_log(dir / "preferences.jsonl")));
  if (::flock(file.get(), LOCK_EX) != 0) return core::fail("DPO file lock failed: " + os_error_text(errno));
  // The line goes out in one write while the lock is held, so no other holder sees half a pair;
  // there is no user-space buffer left to flush afterwards.
  QUOR_TRY_PREFIX("DPO write error: ", core::append_record(file.get(), text));
  if (::flock(file.get(), LOCK_UN) != 0) return core::fail("DPO file unlock failed: " + os_error_text(errno));

  core::log_out("[Quor] DPO preference logged (prompt: " + preview(prompt) + " chosen: " + preview(corrected) +
                " rejected: " + preview(original) + ")");
  return {};
}

core::Result<std::string> memory_log_correction(MemoryStore& store, const TrainingData& training,
                                                const std::string& original, const std::string& corrected,
                                                const core::Clock& clock) {
  auto db = QUOR_TRY(store.db());
  QUOR_TRY_PREFIX("Correction log error: ",
                  db->run("INSERT INTO corrections (original, corrected) VALUES (?1, ?2)", {original, corrected}));
  if (auto pair = log_dpo_preference(training, original, corrected, clock); !pair)
    core::log_err("[Quor] DPO preference log failed: " + pair.error());
  return std::string("logged");
}

}  // namespace quor::stores
