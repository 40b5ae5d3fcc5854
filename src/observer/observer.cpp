#include "observer/observer.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace quor::observer {

namespace {

std::uint64_t whole_seconds(MonotonicTime from, MonotonicTime to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

std::uint64_t hours_since_epoch(core::SystemTime t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs) / 3600;
}

}  // namespace

Observer::Observer(ObserverOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = &core::system_clock();
}

core::Result<std::string> Observer::start_observing() {
  return state_->with([](ObserverState& s) {
    s.enabled = true;
    core::log_out("[Quor Observer] Started");
    return std::string("Observer started");
  });
}

core::Result<std::string> Observer::stop_observing() {
  return state_->with([](ObserverState& s) {
    s.enabled = false;
    core::log_out("[Quor Observer] Stopped");
    return std::string("Observer stopped");
  });
}

core::Result<std::string> Observer::configure(std::optional<std::uint64_t> interval, std::optional<bool> enabled) {
  return state_->with([&](ObserverState& s) {
    if (interval) {
      const std::uint64_t clamped = std::clamp(*interval, kMinInterval, kMaxInterval);
      s.glance_interval_secs = clamped;
      s.user_interval_secs = clamped;
    }
    if (enabled) s.enabled = *enabled;
    return std::string("Configured");
  });
}

core::Result<ObserverState> Observer::status() const {
  return state_->with([](ObserverState& s) { return s; });
}

void Observer::start(core::Runtime& runtime, core::EventSink& events) {
  ObserverLoop::start(std::make_shared<ObserverLoop>(state_, options_, events), runtime);
}

std::string get_active_url(const Probes& probes) { return probes.browser_url(probes.frontmost_app()); }

ObserverLoop::ObserverLoop(std::shared_ptr<SharedState> state, ObserverOptions options, core::EventSink& events)
    : state_(std::move(state)), options_(std::move(options)), events_(events) {
  if (!options_.clock) options_.clock = &core::system_clock();
  last_glance_ = mono_now();
  last_suggestion_ = last_glance_;
}

MonotonicTime ObserverLoop::mono_now() const {
  return options_.monotonic ? options_.monotonic() : std::chrono::steady_clock::now();
}

bool ObserverLoop::suggestion_allowed(MonotonicTime now) const {
  return whole_seconds(last_suggestion_, now) >= static_cast<std::uint64_t>(options_.suggestion_cooldown.count());
}

void ObserverLoop::tick() {
  struct Copy {
    bool enabled;
    std::uint64_t interval;
    std::string last_app;
  };
  // The loop reads through a poisoned mark: a failed command must not stop the observer.
  Copy copy = state_->with_ignoring_poison(
      [](ObserverState& s) { return Copy{s.enabled, s.glance_interval_secs, s.last_app}; });
  if (!copy.enabled) return;

  const std::string app = options_.probes.frontmost_app();
  const double idle = options_.probes.idle_seconds();
  const std::string timestamp = core::rfc3339_utc(options_.clock->now());

  if (app == copy.last_app || copy.last_app.empty()) {
    state_->with_ignoring_poison([&](ObserverState& s) { s.last_app = app; });
  } else {
    emit(kAppSwitchEvent, AppSwitchEvent{copy.last_app, app, timestamp});
    if (suggestion_allowed(mono_now())) {
      const std::string url = is_browser(app) ? options_.probes.browser_url(app) : std::string();
      auto suggestion = generate_app_switch_suggestion(copy.last_app, app, url,
                                                       core::rfc3339_utc(options_.clock->now()), options_.code_host);
      if (suggestion) {
        emit(kSuggestionEvent, *suggestion);
        last_suggestion_ = mono_now();
      }
    }
    state_->with_ignoring_poison([&](ObserverState& s) {
      s.last_app = app;
      s.consecutive_same_app = 0;
      s.glance_interval_secs = s.user_interval_secs;
    });
  }

  if (idle > 30 && idle < 120 && !idle_notified_) {
    emit(kIdleEvent, IdleEvent{idle, app, timestamp});
    if (suggestion_allowed(mono_now())) {
      if (auto suggestion = generate_idle_suggestion(app, idle, core::rfc3339_utc(options_.clock->now()))) {
        emit(kSuggestionEvent, *suggestion);
        last_suggestion_ = mono_now();
      }
    }
    idle_notified_ = true;
  }
  if (idle < 10) idle_notified_ = false;

  if (whole_seconds(last_glance_, mono_now()) >= copy.interval) glance_step(app, idle, timestamp);
}

void ObserverLoop::glance_step(const std::string& app, double idle, const std::string& timestamp) {
  if (options_.probes.low_battery()) {
    // No glance and the last glance kept: the battery is checked again at every tick until one is taken.
    state_->with_ignoring_poison([](ObserverState& s) {
      s.battery_saver = true;
      if (s.glance_interval_secs < kMaxInterval) s.glance_interval_secs = kMaxInterval;
    });
    return;
  }
  state_->with_ignoring_poison([](ObserverState& s) { s.battery_saver = false; });
  const std::uint64_t hour = hours_since_epoch(options_.clock->now());
  const bool within_budget = state_->with_ignoring_poison([&](ObserverState& s) {
    if (s.hour_started == hour && s.observations_this_hour >= kHourlyGlances) return false;
    if (s.hour_started != hour) {
      s.hour_started = hour;
      s.observations_this_hour = 0;
    }
    ++s.observations_this_hour;
    return true;
  });
  if (!within_budget) return;

  auto image = options_.probes.capture(kGlanceWidth);
  if (!image) {
    // No glance: an empty picture would go to the page's vision model all the same.
    if (!capture_failing_) core::log_err("[Quor Observer] Capture failed: " + image.error());
    capture_failing_ = true;
    last_glance_ = mono_now();
    return;
  }
  capture_failing_ = false;
  const std::string url = is_browser(app) ? options_.probes.browser_url(app) : std::string();
  emit(kGlanceEvent, GlanceEvent{std::move(*image), app, url, idle, kGlanceWidth, timestamp});
  last_glance_ = mono_now();
  state_->with_ignoring_poison([](ObserverState& s) {
    ++s.consecutive_same_app;
    if (s.consecutive_same_app > 5) {
      s.glance_interval_secs = std::min(s.glance_interval_secs + 15, kMaxInterval);
    } else if (s.consecutive_same_app <= 2) {
      const std::uint64_t lower = s.glance_interval_secs >= 5 ? s.glance_interval_secs - 5 : 0;
      s.glance_interval_secs = std::max(lower, s.user_interval_secs);
    }
  });
}

void ObserverLoop::start(std::shared_ptr<ObserverLoop> loop, core::Runtime& runtime) {
  runtime.repeat_every("[Quor Observer] Loop started", loop->options_.tick, [loop] { loop->tick(); },
                       "[Quor Observer] Tick failed: ");
}

}  // namespace quor::observer
