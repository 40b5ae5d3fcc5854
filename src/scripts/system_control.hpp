#pragma once
// System settings and process control: dark mode, Do Not Disturb, quitting an application,
// keeping the Mac awake, and a countdown timer that ends in a notification.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace quor::scripts {

struct DarkModeOptions {
  std::chrono::milliseconds settle{500};  // before the setting is read back
};
// Switches the system appearance and answers what the setting reads afterwards:
// "Dark mode: on" or "Dark mode: off". Never fails.
std::string system_dark_mode_toggle(const DarkModeOptions& options = {});

// Flips Do Not Disturb, restarts Notification Center; "DND on" or "DND off".
core::Result<std::string> system_dnd_toggle();

// What identifies this application's own processes, so that quitting "an application" can never
// end the assistant itself.
struct OwnProcess {
  std::vector<std::string> names;  // compared without regard to case
  std::string command_line;        // arguments joined by blanks, as pkill -f matches them
};
// This process: the product's names, the running executable's name and its command line.
OwnProcess own_process();

struct KillAppOptions {
  std::chrono::milliseconds grace{2000};  // between the quit request and the kill
  std::optional<OwnProcess> own;          // this process unless given
};
// Asks the application to quit, waits, then ends every process whose command line contains
// `name` (taken literally). Refuses a blank name, a name of punctuation only and any name that
// would match this application's own processes, before anything runs.
core::Result<std::string> kill_app(const std::string& name, const KillAppOptions& options = {});

// The pattern pkill is given for `name`: every extended-regular-expression character escaped.
std::string literal_pattern(const std::string& name);

// The keep-awake processes started by this application, so that stopping one never signals
// some other process that happens to have the given id.
class StartedCaffeinates {
 public:
  void add(int pid);
  bool contains(int pid) const;
  void remove(int pid);

 private:
  mutable std::mutex mutex_;
  std::set<int> pids_;
};

// Starts `caffeinate -d -i` detached and answers its process id.
core::Result<std::uint32_t> caffeinate_start(const std::optional<std::string>& reason, StartedCaffeinates& started);
// Ends a keep-awake process: only one this application started or whose command is `caffeinate`.
core::Result<std::string> caffeinate_stop(std::uint32_t pid, StartedCaffeinates& started);

// Starts a detached shell that sleeps, then shows the label in a notification and beeps; the
// label reaches `osascript` only as a run argument. "Timer set for {duration} — "{label}"".
core::Result<std::string> set_timer(std::uint64_t seconds, const std::optional<std::string>& label);

}  // namespace quor::scripts
