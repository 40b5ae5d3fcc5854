#pragma once
// The iMessage monitor: the state the set-up hook registers, what its commands do to it, and the
// loop that announces each new incoming message once, marked with the whitelist test.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"
#include "core/runtime.hpp"
#include "core/shell_handles.hpp"
#include "core/time.hpp"
#include "imessage_monitor/messages_db.hpp"
#include "imessage_monitor/state.hpp"

namespace quor::imessage_monitor {

struct MonitorOptions {
  // The user's home, where the Messages database is, and its data folder ~/.quor, where the
  // whitelist is saved (empty: there is no home).
  std::filesystem::path home;
  std::filesystem::path data_dir;
  std::chrono::milliseconds normal_period{5000};
  std::chrono::milliseconds fast_period{2000};
  std::chrono::seconds contacted_for{7200};      // a sender the user wrote to counts as whitelisted this long
  std::chrono::seconds warning_every{60};        // permission warnings at most this often
  const core::Clock* clock = &core::system_clock();  // wall time of the warnings; must outlive the loop
  std::function<MonotonicTime()> monotonic;      // remembered senders; the steady clock when empty
};

struct IncomingMessage {
  std::string sender;
  std::string text;
  std::string date;
  std::int64_t rowid = 0;
  bool is_whitelisted = false;
};
QUOR_RECORD_FORM(IncomingMessage, core::field("sender", &R::sender), core::field("text", &R::text),
                 core::field("date", &R::date), core::field("rowid", &R::rowid),
                 core::field("is_whitelisted", &R::is_whitelisted))
ordered_json to_json(const IncomingMessage& m);

// Each new incoming message, once.
inline constexpr core::Event<IncomingMessage> kIncomingEvent{"imessage://incoming"};

// Whether a failed read of the Messages database is worth telling the user about (the missing Full
// Disk Access), and whether such a warning is due: the first always, then once more than `every`
// whole seconds of wall time have passed since the last.
bool is_permission_error(const std::string& error);
bool warning_due(const std::optional<core::SystemTime>& last, core::SystemTime now, std::chrono::seconds every);

// Registered as "ImessageMonitorState".
// What the status command answers.
struct MonitorStatus {
  bool enabled = false;
  std::string reply_mode;
  std::vector<std::string> whitelist;
};
QUOR_RECORD_FORM(MonitorStatus, core::field("enabled", &R::enabled), core::field("replyMode", &R::reply_mode),
                 core::field("whitelist", &R::whitelist))

class ImessageMonitor {
 public:
  explicit ImessageMonitor(MonitorOptions options = {});

  // Overlays the saved whitelist and reply mode (see config.hpp).
  void load_config();

  // Enables the monitor and moves the start position to the newest message when it can be read.
  core::Result<std::string> start_monitoring();
  core::Result<std::string> stop_monitoring();
  core::Result<MonitorStatus> status() const;
  core::Result<std::vector<std::string>> whitelist() const;
  // Saves the new whitelist with the reply mode; memory takes it only when the save succeeded.
  core::Result<std::string> set_whitelist(std::vector<std::string> contacts);
  core::Result<std::string> set_reply_mode(const std::string& mode);
  core::Result<std::string> set_active(bool active);
  // Remembers the sender as written to now (one entry per sender text).
  core::Status mark_contacted(const std::string& sender);

  // Puts the loop on the runtime and returns at once; `events` (like the runtime) must outlive it.
  void start(core::Runtime& runtime, core::EventSink& events);

  const std::shared_ptr<SharedState>& shared() const { return state_; }

 private:
  MonotonicTime mono_now() const;
  MonitorOptions options_;
  std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
};

class MonitorLoop {
 public:
  MonitorLoop(std::shared_ptr<SharedState> state, MonitorOptions options, core::EventSink& events);

  // The loop's first step: prints the start line and reads the start position, unless starting
  // the monitor has set one already.
  void begin();
  // The wait before the next poll: fast while the user is chatting.
  std::chrono::milliseconds period() const;
  // One poll after its wait. Not to be called from two threads at once.
  void poll();

  // begin, then a period's wait before every poll, forever; the reads run on the blocking pool.
  static void start(std::shared_ptr<MonitorLoop> loop, core::Runtime& runtime);

 private:
  MonotonicTime mono_now() const;
  void report_read_error(const std::string& error);

  std::shared_ptr<SharedState> state_;
  MonitorOptions options_;
  core::EventSink& events_;
  std::optional<core::SystemTime> last_warning_;
};

}  // namespace quor::imessage_monitor
