#include "imessage_monitor/monitor.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "imessage_monitor/config.hpp"
#include "imessage_monitor/whitelist.hpp"

namespace quor::imessage_monitor {

namespace {

MonotonicTime steady_or(const std::function<MonotonicTime()>& monotonic) {
  return monotonic ? monotonic() : std::chrono::steady_clock::now();
}

}  // namespace

ordered_json to_json(const IncomingMessage& m) { return core::write_record(m); }

ImessageMonitor::ImessageMonitor(MonitorOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = &core::system_clock();
}

MonotonicTime ImessageMonitor::mono_now() const { return steady_or(options_.monotonic); }

void ImessageMonitor::load_config() { imessage_monitor::load_config(*state_, options_.data_dir); }

core::Result<std::string> ImessageMonitor::start_monitoring() {
  // Read before the lock is taken: a slow or stuck database must not hold up the other commands
  // and the loop, which all need the state. A poll that moved the position meanwhile announced
  // what it moved past, so the position never goes back behind it.
  const auto moves_before = state_->with_ignoring_poison([](ImessageMonitorState& s) { return s.position_moves; });
  auto newest = get_max_rowid(options_.home);
  return state_->with([&](ImessageMonitorState& s) {
    s.enabled = true;
    // Messages that came while the monitor was off are not news any more.
    if (newest) {
      s.last_rowid = s.position_moves == moves_before ? *newest : std::max(*newest, s.last_rowid.value_or(*newest));
      ++s.position_moves;
    }
    core::log_out("[Quor iMessage] Monitor enabled");
    return std::string("Monitor started");
  });
}

core::Result<std::string> ImessageMonitor::stop_monitoring() {
  return state_->with([](ImessageMonitorState& s) {
    s.enabled = false;
    core::log_out("[Quor iMessage] Monitor stopped");
    return std::string("Monitor stopped");
  });
}

core::Result<MonitorStatus> ImessageMonitor::status() const {
  return state_->with([](ImessageMonitorState& s) { return MonitorStatus{s.enabled, s.reply_mode, s.whitelist}; });
}

core::Result<std::vector<std::string>> ImessageMonitor::whitelist() const {
  return state_->with([](ImessageMonitorState& s) { return s.whitelist; });
}

core::Result<std::string> ImessageMonitor::set_whitelist(std::vector<std::string> contacts) {
  auto saved = state_->with([&](ImessageMonitorState& s) -> core::Result<std::string> {
    const std::size_t count = contacts.size();
    // Memory takes the list only once the file holds it: a whitelist the next start would not
    // find is never the one the monitor goes by.
    QUOR_TRY(save_config(s.reply_mode, contacts, options_.data_dir));
    s.whitelist = std::move(contacts);
    return "Whitelist updated: " + std::to_string(count) + " contacts";
  });
  return QUOR_TRY(std::move(saved));
}

core::Result<std::string> ImessageMonitor::set_reply_mode(const std::string& mode) {
  return state_->with([&](ImessageMonitorState& s) {
    s.reply_mode = mode;
    return "Reply mode: " + mode;
  });
}

core::Result<std::string> ImessageMonitor::set_active(bool active) {
  return state_->with([&](ImessageMonitorState& s) {
    s.active = active;
    return std::string(active ? "Fast polling (2s)" : "Normal polling (5s)");
  });
}

core::Status ImessageMonitor::mark_contacted(const std::string& sender) {
  const MonotonicTime now = mono_now();
  return state_->with([&](ImessageMonitorState& s) {
    std::erase_if(s.contacted, [&](const ContactedSender& c) { return c.sender == sender; });
    s.contacted.push_back(ContactedSender{sender, now});
  });
}

void ImessageMonitor::start(core::Runtime& runtime, core::EventSink& events) {
  MonitorLoop::start(std::make_shared<MonitorLoop>(state_, options_, events), runtime);
}

MonitorLoop::MonitorLoop(std::shared_ptr<SharedState> state, MonitorOptions options, core::EventSink& events)
    : state_(std::move(state)), options_(std::move(options)), events_(events) {
  if (!options_.clock) options_.clock = &core::system_clock();
}

MonotonicTime MonitorLoop::mono_now() const { return steady_or(options_.monotonic); }

void MonitorLoop::begin() {
  core::log_out("[Quor iMessage] Monitor started");
  // Read without the lock held, for the same reason as in start_monitoring. The loop may begin
  // after the monitor was started (a slow start-up): the position that start read stays, or the
  // messages that came since would be passed over unannounced.
  auto newest = get_max_rowid(options_.home);
  if (!newest) return;
  state_->with_ignoring_poison([&](ImessageMonitorState& s) {
    if (s.last_rowid) return;
    s.last_rowid = *newest;
    ++s.position_moves;
  });
}

std::chrono::milliseconds MonitorLoop::period() const {
  const bool active = state_->with_ignoring_poison([](ImessageMonitorState& s) { return s.active; });
  return active ? options_.fast_period : options_.normal_period;
}

bool is_permission_error(const std::string& error) {
  return error.find("permission") != std::string::npos || error.find("denied") != std::string::npos;
}

bool warning_due(const std::optional<core::SystemTime>& last, core::SystemTime now, std::chrono::seconds every) {
  if (!last) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last) > every;
}

void MonitorLoop::report_read_error(const std::string& error) {
  if (!is_permission_error(error)) return;
  const core::SystemTime now = options_.clock->now();
  if (!warning_due(last_warning_, now, options_.warning_every)) return;
  core::log_err("[Quor iMessage] Permission error reading Messages DB: " + error);
  last_warning_ = now;
}

void MonitorLoop::poll() {
  struct Copy {
    bool enabled;
    std::vector<std::string> whitelist;
    std::optional<std::int64_t> last_rowid;
    std::vector<std::string> contacted;
  };
  const MonotonicTime now = mono_now();
  Copy copy = state_->with_ignoring_poison([&](ImessageMonitorState& s) {
    std::erase_if(s.contacted, [&](const ContactedSender& c) {
      return now >= c.at && now - c.at >= options_.contacted_for;
    });
    Copy c{s.enabled, s.whitelist, s.last_rowid, {}};
    for (const auto& entry : s.contacted) c.contacted.push_back(entry.sender);
    return c;
  });
  if (!copy.enabled) return;

  if (!copy.last_rowid) {
    // Until the start position is known nothing is announced: older messages are not news.
    auto newest = get_max_rowid(options_.home);
    if (!newest) {
      report_read_error(newest.error());
      return;
    }
    state_->with_ignoring_poison([&](ImessageMonitorState& s) {
      if (!s.last_rowid) {
        s.last_rowid = *newest;
        ++s.position_moves;
      }
    });
    return;
  }

  auto read = read_new_messages(options_.home, *copy.last_rowid);
  if (!read) {
    report_read_error(read.error());
    return;
  }
  // Rows passed over as unreadable move the position too, or ten of them would stop it for good.
  if (!read->read_to) return;
  const std::int64_t newest = *read->read_to;
  // Never backwards: a start command may have moved the position past these meanwhile.
  state_->with_ignoring_poison([&](ImessageMonitorState& s) {
    s.last_rowid = std::max(s.last_rowid.value_or(newest), newest);
    ++s.position_moves;
  });
  for (auto& m : read->messages) {
    IncomingMessage incoming{m.sender, std::move(m.text), std::move(m.date), m.rowid,
                             is_whitelisted(m.sender, copy.whitelist, copy.contacted)};
    try {
      core::emit(events_, kIncomingEvent, incoming);
    } catch (...) {
      // Undelivered: the position has moved past it, as for a page that was not listening.
    }
  }
}

void MonitorLoop::start(std::shared_ptr<MonitorLoop> loop, core::Runtime& runtime) {
  runtime.spawn_blocking([loop, &runtime] {
    loop->begin();
    runtime.repeat([loop] { return loop->period(); }, [loop] { loop->poll(); }, "[Quor iMessage] Poll failed: ");
  });
}

}  // namespace quor::imessage_monitor
